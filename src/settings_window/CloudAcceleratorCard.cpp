/*
 * Builds a column of rows that act as radio buttons: one for this computer and one for each usable
 * tool, with the consent and dictation boxes under the chosen row. A user action writes its
 * setting, updates the cached fields and ends in rebuild, which drops the whole column and makes
 * it again from those fields. The probe for tools starts when the card is first shown and again on
 * "Check again"; until a first result is in, the local row stands alone above the privacy text.
 * Because a rebuild removes the widget that was clicked, rows and check boxes hand on their clicks
 * through a zero timer.
 */
#include "settings_window/CloudAcceleratorCard.h"

#include "llm/LLMManager.h"
#include "llm/accelerators/CLIStandDownStore.h"
#include "platform/async/BackgroundPool.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"
#include "settings_window/TextLinkButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/KitDrawing.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("CloudAcceleratorCard", text); }

// Wraps, because the texts given to it run to whole sentences and the card may be narrow.
ThemeLabel* caption(const QString& text, const ThemeColor& color, QWidget* parent) {
    auto* label = new ThemeLabel(text, color, ThemeTokens::fontCaption(), parent);
    label->setWordWrap(true);
    return label;
}

// The rounded surface behind one choice.
class RowSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        KitDrawing::fillPlate(this, ThemeTokens::surface().in(this), 10);
    }
};

// The clickable label of a choice: the radio mark, the symbol, the title and the subtitle;
// the whole area takes the click. Read by assistive technology as its title, checked
// while chosen.
class ChoiceButton : public QAbstractButton {
public:
    explicit ChoiceButton(QWidget* parent) : QAbstractButton(parent) {
        // Checkable so that the chosen state can be set and read, not so that a click toggles it:
        // makeRow sets the state and nextCheckState leaves it alone.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    // Draws nothing, since the symbols and labels in the button's own layout are its face. The
    // override is needed all the same, as QAbstractButton leaves paintEvent pure virtual.
    void paintEvent(QPaintEvent*) override {}
    // A chosen row stays chosen; the card decides what a click means.
    void nextCheckState() override {}
};

// Lets a click on a label tick the box beside it.
class ClickForwarder : public QObject {
public:
    // The filter belongs to the label it watches, while the box has another owner. The guarded
    // pointer covers the time in which the box is already gone and the label is not.
    ClickForwarder(QCheckBox* box, QObject* parent) : QObject(parent), box_(box) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonRelease) return false;
        // click() takes the same path as a click on the box itself, so toggled is emitted once and
        // the handler can't tell the two apart.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && box_) box_->click();
        // Any release ends here, also that of another button, which does nothing. Presses and
        // moves are let through above.
        return true;
    }

private:
    QPointer<QCheckBox> box_;
};

// A check box whose label wraps onto as many lines as it needs.
QWidget* wrappingCheckBox(const QString& text, bool checked, std::function<void(bool)> changed, QWidget* parent,
                          QCheckBox** box) {
    // QCheckBox draws its text without wrapping, so the box is left without text and a separate
    // label beside it carries the words.
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* check = new QCheckBox(holder);
    // Set before toggled is connected. The other way round, building a ticked box would count as a
    // user's change, and each rebuild would write the setting and cause the next rebuild.
    check->setChecked(checked);
    // The box has no text of its own, so without this name assistive technology would meet an
    // unnamed check box.
    check->setAccessibleName(text);
    auto* label = caption(text, ThemeTokens::textSecondary(), holder);
    label->setBuddy(check);
    row->addWidget(check, 0, Qt::AlignTop);
    row->addWidget(label, 1);
    // The label is part of the box's click area.
    label->installEventFilter(new ClickForwarder(check, label));
    // This timer has no context object, so the callback still runs when the box and even the card
    // have gone in the meantime. Callers must therefore guard what they capture, as makeDetails
    // does with a QPointer.
    QObject::connect(check, &QCheckBox::toggled, holder, [changed = std::move(changed)](bool on) {
        // After the click is done: the handler rebuilds the card, this box included.
        QTimer::singleShot(0, [changed, on] { changed(on); });
    });
    if (box) *box = check;
    return holder;
}

}  // namespace

CloudAcceleratorCard::CloudAcceleratorCard(AppSettings& settings, Detect detect, StandDownLookup standDown,
                                           QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      detect_(detect ? std::move(detect) : Detect([] { return CloudAcceleratorDetection::detect(); })),
      standDown_(standDown ? std::move(standDown) : StandDownLookup([](const QString& provider) {
          // Stands in when the caller passes no lookup, just as detect() does for an empty Detect.
          // Passing functions of one's own lets the card run without probing real tools.
          return CLIStandDownStore::shared().notice(provider);
      })) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    // With Maximum the height hint is the upper limit, so spare room in the parent does not
    // stretch the rows apart.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // At this point detection_ and selection_ are empty, so the first build shows "This computer"
    // as chosen, whatever tool is stored. The stored choice appears once refresh has confirmed
    // that it is usable.
    rebuild();
}

// Only the first showing starts a probe. Hiding and showing the card again keeps the last result
// until the user asks for a new check.
void CloudAcceleratorCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (refreshStarted_) return;
    refreshStarted_ = true;
    // The returned task can be dropped: a QCoro task starts at once and runs on without its
    // handle.
    refresh();
}

// The part before co_await starts the probe, the part after it applies the result. The old rows
// stay on screen in between, because detection_ is replaced only when the new result is there.
QCoro::Task<void> CloudAcceleratorCard::refresh() {
    QPointer<CloudAcceleratorCard> self(this);
    // Named, not a temporary of the co_await expression, which this compiler may destroy twice.
    QFuture<CloudAcceleratorDetection> probing = startOnPool(backgroundPool(), detect_);
    const CloudAcceleratorDetection found = co_await awaitPoolFuture(probing);
    // The card may have been destroyed during the wait, so this test has to come before any member
    // is touched.
    if (!self) co_return;
    detection_ = found;
    // Example: with Codex stored and only Claude usable, selection_ becomes empty and the local
    // row is marked. A later probe that finds Codex usable marks Codex again, since the setting
    // was never cleared.
    const auto stored = settings_.cloudAccelerator();
    // A stored tool that cannot serve shows as this computer; the setting stays.
    selection_ = stored && CloudAcceleratorDetection::usableProviders(found).contains(*stored) ? stored : std::nullopt;
    syncFromSettings();
    Q_EMIT refreshed();
}

// Rereads the dictation and consent settings only. The stored tool is not read here: selection_ is
// set by refresh and by the two select methods, which must do so before they call this.
void CloudAcceleratorCard::syncFromSettings() {
    usesForDictation_ = settings_.acceleratorDictationEnabled();
    // Without a selected tool there is no consent to look up. With one, a stored date alone does
    // not settle it; isConsentCurrent has the last word.
    hasConsent_ = selection_ && isConsentCurrent(consentDateOf(settings_, *selection_));
    rebuild();
}

// Clears the choice of tool but leaves the consent dates and the dictation setting, so a return to
// a tool finds them as they were.
void CloudAcceleratorCard::selectThisMac() {
    selection_.reset();
    settings_.setCloudAccelerator(std::nullopt);
    syncFromSettings();
}

// Choosing a tool gives no consent. The rebuilt row shows the consent box, ticked only if the
// consent stored for that tool is still current.
void CloudAcceleratorCard::selectProvider(CloudAccelerator tool) {
    selection_ = tool;
    settings_.setCloudAccelerator(tool);
    syncFromSettings();
}

void CloudAcceleratorCard::consentChanged(CloudAccelerator tool, bool given) {
    // Consent is stored as the moment it was given, in UTC; no date means that it was withdrawn.
    // Each tool has a date of its own.
    const std::optional<QDateTime> date = given ? std::optional<QDateTime>(QDateTime::currentDateTimeUtc()) : std::nullopt;
    if (tool == CloudAccelerator::claudeCode) settings_.setClaudeConsentAt(date);
    else settings_.setCodexConsentAt(date);
    // The box that leads here exists only under the chosen row, so tool is the selected one and
    // the cached flag can follow the box directly.
    hasConsent_ = given;
    usesForDictation_ = settings_.acceleratorDictationEnabled();
    rebuild();
}

void CloudAcceleratorCard::dictationChanged(bool on) {
    settings_.setAcceleratorDictationEnabled(on);
    usesForDictation_ = on;
    // The closing privacy text depends on this flag too, so the whole card is built again and not
    // just the box.
    rebuild();
}

void CloudAcceleratorCard::rebuild() {
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater takes effect only when control is back in the event loop. Hiding the old
            // row now keeps it from showing together with its replacement until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that does not delete the widget it held.
        // Hence the two separate deletions.
        delete item;
    }
    column_->addWidget(makeRow(QStringLiteral("laptopcomputer"), tr("This computer"), tr("Private · about 4 min"),
                               !selection_, [this] { selectThisMac(); }, nullptr));
    // No detection yet and a detection without usable tools are different cases: the first adds
    // nothing, the second adds the note with "Check again".
    if (detection_) {
        const QList<CloudAccelerator> usable = CloudAcceleratorDetection::usableProviders(*detection_);
        for (CloudAccelerator tool : usable) {
            const bool chosen = selection_ == tool;
            column_->addWidget(makeRow(QStringLiteral("terminal"),
                                       tool == CloudAccelerator::codex ? tr("My Codex sign-in") : tr("My Claude sign-in"),
                                       tr("Text only · about 10 s"), chosen, [this, tool] { selectProvider(tool); },
                                       chosen ? makeDetails(tool) : nullptr));
        }
        if (usable.isEmpty()) column_->addWidget(makeUnusableNote());
    }
    // The dictation flag can be on while this computer is chosen, since selectThisMac leaves it
    // alone. Both conditions are needed, or the text would speak of dictations sent by a tool that
    // is not selected.
    const bool dictationWording = selection_ && usesForDictation_;
    column_->addWidget(caption(
        dictationWording ? tr("Only text leaves this computer — your session text and your dictations — to "
                              "OpenAI/Anthropic under your own account. Your audio never does.")
                         : tr("Only the finished session text leaves this computer, to OpenAI/Anthropic under your own "
                              "account. Your audio and your dictation never do."),
        ThemeTokens::textMuted(), this));
}

// Makes one choice. The action runs after the click has been dealt with, and details, which may be
// null, goes below the clickable part so that its check boxes don't count as clicks on the row.
QWidget* CloudAcceleratorCard::makeRow(const QString& symbol, const QString& title, const QString& subtitle,
                                       bool chosen, std::function<void()> action, QWidget* details) {
    auto* surface = new RowSurface(this);
    auto* stack = new QVBoxLayout(surface);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);

    auto* button = new ChoiceButton(surface);
    button->setChecked(chosen);
    button->setAccessibleName(title);
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const ThemeColor& tint = chosen ? ThemeTokens::accent() : ThemeTokens::textMuted();
    // QFontInfo gives the pixel size really in use, also for a font set in points, so both symbols
    // grow with the body text.
    const int side = QFontInfo(ThemeTokens::fontBody()).pixelSize();
    line->addWidget(new SymbolView(chosen ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"), side,
                                   tint, button),
                    0, Qt::AlignVCenter);
    line->addWidget(new SymbolView(symbol, side, tint, button), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ThemeLabel(title, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::DemiBold), button));
    texts->addWidget(new ThemeLabel(subtitle, ThemeTokens::textMuted(), ThemeTokens::fontCaption(), button));
    line->addLayout(texts);
    line->addStretch(1);
    // Here the card is the timer's context object, so an action still waiting when the card is
    // destroyed is dropped. That is why the actions may capture a plain this.
    connect(button, &QAbstractButton::clicked, this, [this, action = std::move(action)] {
        // After the click is done: the action rebuilds the card, this row included.
        QTimer::singleShot(0, this, action);
    });
    stack->addWidget(button);
    if (details) {
        // The details were created as a child of the card. Under the surface they go away with
        // their row when rebuild deletes it.
        details->setParent(surface);
        stack->addWidget(details);
    }
    return surface;
}

// Fills the chosen row. The consent box is there from the start, while the account note and the
// dictation option join it only once hasConsent_ is set.
QWidget* CloudAcceleratorCard::makeDetails(CloudAccelerator tool) {
    auto* details = new QWidget(this);
    auto* stack = new QVBoxLayout(details);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    const bool codex = tool == CloudAccelerator::codex;
    // Looked up on each build, so a notice that arises while the card is on screen shows after the
    // next rebuild.
    if (const auto notice = standDown_(cloudAcceleratorProviderName(tool)))
        stack->addWidget(caption(*notice + QLatin1Char(' ') + LLMManager::standDownMessage(tool), ThemeTokens::caution(),
                                 details));
    stack->addWidget(caption(codex ? tr("Signed in via the Codex CLI. It uses your ChatGPT plan's quota.")
                                   : tr("Signed in via Claude Code. It uses your Claude plan's quota."),
                             ThemeTokens::textMuted(), details));
    stack->addWidget(caption(tr("The Format Assistant also uses it to turn your typed answers into a format prompt. "
                                "No audio is sent."),
                             ThemeTokens::textMuted(), details));
    stack->addWidget(wrappingCheckBox(
        codex ? tr("I understand: session transcripts are sent to OpenAI under my own Codex account — never to "
                   "Murmurbridge servers. Audio never leaves this computer.")
              : tr("Your transcript text is sent to Anthropic under your own Claude account and its privacy settings — "
                   "never to Murmurbridge servers. Audio never leaves your computer. Claude Code also sends its own "
                   "usage telemetry."),
        hasConsent_, [self = QPointer<CloudAcceleratorCard>(this), tool](bool on) {
            if (self) self->consentChanged(tool, on);
        },
        details, nullptr));
    // Withdrawing consent takes the dictation box off the card but does not clear the dictation
    // setting, so the box comes back with its former state.
    if (hasConsent_) {
        stack->addWidget(caption(tr("Text is processed in the cloud under your own %1 account.")
                                     .arg(cloudAcceleratorDisplayName(tool)),
                                 ThemeTokens::accent(), details));
        stack->addWidget(wrappingCheckBox(tr("Also use for dictation — Clean Up, Translate and your other formats"),
                                          usesForDictation_,
                                          [self = QPointer<CloudAcceleratorCard>(this)](bool on) {
                                              if (self) self->dictationChanged(on);
                                          },
                                          details, nullptr));
        stack->addWidget(caption(
            codex ? tr("Your dictated text goes to OpenAI under your own account and uses your ChatGPT plan's quota. A "
                       "dictation usually takes about 10 seconds; if Codex fails, this computer takes over.")
                  : tr("Your dictated text goes to Anthropic under your own account and uses your Claude plan's quota. "
                       "A dictation usually takes a few seconds; if Claude Code fails, this computer takes over."),
            ThemeTokens::textMuted(), details));
    }
    if (detection_ && CloudAcceleratorDetection::usableProviders(*detection_).size() > 1)
        stack->addWidget(caption(tr("If your choice is unavailable, the other signed-in one takes over for that summary."),
                                 ThemeTokens::textMuted(), details));
    return details;
}

// Needs detection_ to hold a value, which rebuild, its only caller here, has checked.
QWidget* CloudAcceleratorCard::makeUnusableNote() {
    auto* note = new QWidget(this);
    auto* stack = new QVBoxLayout(note);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // The invitation to install appears only if neither tool is there. If just one is missing, the
    // lines from problems() below have to explain the state.
    if (detection_->codex == LocalCLIDiagnosis::notInstalled && detection_->claudeCode == LocalCLIDiagnosis::notInstalled)
        stack->addWidget(caption(tr("Session Notes can also be written by Codex or Claude Code — install one of them on "
                                    "this computer and sign in, then this option appears here."),
                                 ThemeTokens::textMuted(), note));
    // A verdict without a message adds no line, so the note may consist of the button alone.
    for (const auto& [tool, verdict] : CloudAcceleratorDetection::problems(*detection_))
        if (const auto text = CloudAcceleratorDetection::message(tool, verdict))
            stack->addWidget(caption(*text, ThemeTokens::textMuted(), note));
    auto* again = new TextLinkButton(tr("Check again"), ThemeTokens::fontCaption(), note);
    again->setAccessibleTexts(tr("Check again for Codex or Claude Code"), QString());
    again->setAccessibleName(tr("Check again for Codex or Claude Code"));
    connect(again, &QAbstractButton::clicked, this, [self = QPointer<CloudAcceleratorCard>(this)] {
        if (self) self->refresh();
    });
    stack->addWidget(again, 0, Qt::AlignLeft);
    return note;
}

}  // namespace mb
