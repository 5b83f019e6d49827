/*
 * Shows the state of the capture pipeline as one of six contents, picked from the status. Changes
 * of state or settings are gathered into one deferred rebuild, which empties the layout and builds
 * the chosen content from scratch. Live text and audio level bypass that path and update the
 * recording widgets in place, so these widgets are held by pointers that turn null once a rebuild
 * has deleted them. The copy button and the language-model progress line are self-contained
 * widgets with their own repainting or refreshing.
 */
#include "menubar/TranscriptionCard.h"

#include "core/OutputFormat.h"
#include "core/TranslateLanguage.h"
#include "formats/FormatLibrary.h"
#include "menubar/LaunchChecklist.h"
#include "menubar/MenuHelpers.h"
#include "platform/clipboard/GeneralPasteboard.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "ui/ActivitySpinner.h"
#include "ui/KitDrawing.h"
#include "ui/PrimaryButton.h"
#include "ui/RecordingTimer.h"
#include "ui/SecondaryButton.h"
#include "ui/SpacedLabel.h"
#include "ui/SymbolIcons.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/WaveformView.h"

#include <QBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

constexpr qreal resultLineSpacing = 4;
constexpr int resultLines = 6;

QFont italic(qreal size) {
    QFont f = ThemeTokens::systemFont(size, QFont::Normal);
    f.setItalic(true);
    return f;
}

// A label read as one element with a name and a value of its own.
class NamedLabel : public SpacedLabel, public AccessibleView {
public:
    // Keeps the spoken name and value apart from the text drawn. A result passes its whole text as
    // the value, so a screen reader gets it in full even where the line limit shortens what is
    // drawn.
    NamedLabel(const QString& text, ThemeColor color, const QFont& font, QString name, QString value, QWidget* parent,
               qreal lineSpacing = resultLineSpacing, int maxLines = resultLines)
        : SpacedLabel(text, color, font, lineSpacing, maxLines, parent), name_(std::move(name)),
          value_(std::move(value)) {}
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, name_);
        f.value = value_;
        return f;
    }

private:
    QString name_;
    QString value_;
};

// A row whose children are read as one element.
class CombinedRow : public QWidget, public AccessibleView {
public:
    explicit CombinedRow(QWidget* parent) : QWidget(parent) {}
    // Called at each accessibility query rather than stored as a string, so a row whose text keeps
    // changing needs no update here. Left unset, the row has an empty name.
    std::function<QString()> label;
    AccessibleFacts accessibleFacts() const override {
        return AccessibleFacts::named(QAccessible::Grouping, label ? label() : QString());
    }
};

// Empties a layout: its widgets go (nested rows' too), its nested layouts are deleted. A
// nested layout is its own item, so it is deleted once.
void clearLayout(QLayout* layout) {
    // takeAt() hands the item over, so it must be deleted here; taking index 0 until null comes
    // back empties the layout without index arithmetic. Widgets go through deleteLater() and
    // therefore still exist, as children of the card, until the event loop runs again.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        if (QLayout* nested = item->layout()) clearLayout(nested);
        delete item;
    }
}

}  // namespace

// --- CopyButton -------------------------------------------------------------------------

CopyButton::CopyButton(QString text, PasteboardWriting* pasteboard, QWidget* parent)
    : QAbstractButton(parent), text_(std::move(text)), pasteboard_(pasteboard) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tr("Copy transcription"));
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
}

void CopyButton::copy() {
    // The general pasteboard is looked up at the press, not at construction. A pasteboard passed
    // in is not owned and must outlive the button.
    PasteboardWriting& board = pasteboard_ ? *pasteboard_ : GeneralPasteboard::shared();
    board.replaceWithString(text_);
    announceCopiedToClipboard();
    copied_ = true;
    update();
    // Each press turns the mark back 1.5 s after itself; an earlier press's reset stands.
    QTimer::singleShot(checkMarkMs, this, [this] {
        // With presses at 0 s and 1 s, the first timer clears the mark at 1.5 s and the second, at
        // 2.5 s, finds it cleared already. The button is the timer's context object, so a rebuild
        // that deletes it also drops the pending call.
        copied_ = false;
        update();
    });
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ThemeColor& color = copied_ ? ThemeTokens::success() : ThemeTokens::textMuted();
    SymbolIcons::paint(p, QRectF(rect()), copied_ ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 14,
                       color.in(this));
}

AccessibleFacts CopyButton::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Button, tr("Copy transcription"));
}

// --- LLMLoadingIndicator ----------------------------------------------------------------

LLMLoadingIndicator::LLMLoadingIndicator(const StatusManager& status, QWidget* parent)
    : QWidget(parent), status_(status) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    row->addWidget(new ActivitySpinner(ActivitySpinner::Size::small, {}, this), 0, Qt::AlignVCenter);
    // Both labels start empty; the refresh() at the end of the constructor fills them, so the
    // first display and later changes share one path.
    detail_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Normal), this);
    row->addWidget(detail_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    percent_ = new ThemeLabel(QString(), ThemeTokens::textMuted(), ThemeTokens::systemFont(11, QFont::Medium), this);
    row->addWidget(percent_, 0, Qt::AlignVCenter);
    connect(&status_, &StatusManager::llmProgressChanged, this, &LLMLoadingIndicator::refresh);
    connect(&status_, &StatusManager::llmProgressDetailChanged, this, &LLMLoadingIndicator::refresh);
    refresh();
}

// Absence is tested first because the other tests read the value. NaN compares false with both
// bounds, so the range tests alone would let it through.
std::optional<QString> LLMLoadingIndicator::percentText(const std::optional<double>& progress) {
    // A fraction that is not one (NaN, infinite, negative, beyond 1) would print nonsense.
    if (!progress || !std::isfinite(*progress) || *progress < 0 || *progress > 1) return std::nullopt;
    // Truncates instead of rounding, so 100% appears only when the load is complete: 0.999 gives
    // 99.9 and prints "99%".
    return QString::number(int(std::trunc(*progress * 100))) + QLatin1Char('%');
}

QString LLMLoadingIndicator::detailText() const { return detail_->text(); }

void LLMLoadingIndicator::refresh() {
    detail_->setText(status_.llmProgressDetail().value_or(tr("Loading language model...")));
    const std::optional<QString> percent = percentText(status_.llmProgress());
    percent_->setText(percent.value_or(QString()));
    // Without a usable fraction the percentage is hidden, leaving the spinner and the detail text
    // to show that loading goes on.
    percent_->setVisible(percent.has_value());
}

AccessibleFacts LLMLoadingIndicator::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::ProgressBar, tr("Loading language model"));
    f.value = percentText(status_.llmProgress()).value_or(QString());
    return f;
}

// --- TranscriptionCard ------------------------------------------------------------------

std::function<OutputFormat()>& TranscriptionCard::activeFormat() {
    // One function shared by every card, returned by reference so that it can be replaced. It is
    // called anew for each result built, so a replacement takes effect at the next rebuild, not on
    // a line already shown.
    static std::function<OutputFormat()> format = [] { return FormatLibrary::shared().activeFormat(); };
    return format;
}

PasteboardWriting*& TranscriptionCard::pasteboard() {
    // Shared by all cards and not owned. Each copy button takes the pointer when it is created, so
    // a later change reaches only buttons built afterwards.
    static PasteboardWriting* board = nullptr;
    return board;
}

TranscriptionCard::Content TranscriptionCard::contentFor(const StatusManager& status) {
    switch (status.status().kind()) {
    case AppStatus::Case::launching: return Content::checklist;
    case AppStatus::Case::recording: return Content::recording;
    case AppStatus::Case::processing: return Content::processing;
    case AppStatus::Case::error: return Content::error;
    // A stored transcription counts only outside the four states above: during a recording or an
    // error it stays hidden, and it comes back once the status leaves them.
    default: return status.lastTranscription().isEmpty() ? Content::empty : Content::result;
    }
}

TranscriptionCard::ErrorButtons TranscriptionCard::errorButtons(const StatusManager& status) {
    const bool modelFailure = status.isShowingModelLoadFailure();
    // Retry and Reload Models exclude each other, while Open Settings depends on the hotkey error
    // alone. A hotkey error without a model failure gives {true, false, true}; a model failure
    // alone gives {false, true, false}.
    return {!modelFailure, modelFailure, status.isShowingHotkeyError()};
}

QString TranscriptionCard::processingText(const StatusManager& status) {
    if (const auto& activity = status.processingActivity()) return activity->phase.title();
    return tr("Processing audio...");
}

QString TranscriptionCard::processingSpokenText(const StatusManager& status) {
    if (const auto& activity = status.processingActivity()) return activity->phase.title();
    return tr("Processing audio");
}

QString TranscriptionCard::stopHint(bool toggleMode, const QString& keyName) {
    // The spaces around the key name belong to the translated pieces, so translations must keep
    // them. Toggle mode with "F5" gives "Press F5 to stop", hold mode "Release F5 to stop".
    return (toggleMode ? tr("Press ") : tr("Release ")) + keyName + tr(" to stop");
}

QString TranscriptionCard::recordingSpokenText(const QString& liveText) {
    return liveText.isEmpty() ? tr("Recording in progress") : tr("Recording in progress, transcription: ") + liveText;
}

std::optional<TranscriptionCard::TranslationLine> TranscriptionCard::translationLine(const OutputFormat& format,
                                                                                     const QString& inputLanguage) {
    // The format decides whether there is a translation and into which language; no target means
    // no line at all.
    const std::optional<QString> target = format.translationTarget(inputLanguage);
    if (!target) return std::nullopt;
    return TranslationLine{TranslateLanguage::flag(inputLanguage), TranslateLanguage::flag(*target),
                           tr("Translated from ") + TranslateLanguage::name(inputLanguage) + tr(" to ") +
                               TranslateLanguage::name(*target)};
}

TranscriptionCard::TranscriptionCard(StatusManager& status, AppSettings& settings, Actions actions, QWidget* parent)
    : QWidget(parent), status_(status), settings_(settings), actions_(std::move(actions)) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(10, 10, 10, 10);
    layout_->setSpacing(8);
    // Collapses a burst of signals into one rebuild: a status change followed at once by a new
    // transcription builds the card once, with both values in place. The deferral also keeps a
    // button's click handler from having the card rebuilt underneath it.
    const auto later = [this] {
        if (rebuildScheduled_) return;
        rebuildScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the rebuild, so a change signalled while it runs schedules another
            // one instead of being lost.
            rebuildScheduled_ = false;
            rebuild();
        });
    };
    // The loop needs every signal in the braces to have the same member-pointer type; one with
    // another signature needs a connect() of its own.
    for (auto signal : {&StatusManager::statusChanged, &StatusManager::lastTranscriptionChanged,
                        &StatusManager::recordingStartTimeChanged, &StatusManager::processingActivityChanged,
                        &StatusManager::modelLoadFailureMessageChanged, &StatusManager::hotkeyErrorMessageChanged})
        connect(&status_, signal, this, later);
    for (auto signal : {&AppSettings::inputLanguageChanged, &AppSettings::hotkeyToggleModeChanged,
                        &AppSettings::hotkeyNameChanged})
        connect(&settings_, signal, this, later);
    // Live text and level are kept out of the rebuild, which would replace the waveform, the timer
    // and the scroll area at every update.
    connect(&status_, &StatusManager::liveTranscriptionTextChanged, this, &TranscriptionCard::followLiveText);
    connect(&status_, &StatusManager::currentAudioLevelChanged, this, [this] {
        if (waveform_) waveform_->setAudioLevel(status_.currentAudioLevel());
    });
    rebuild();
}

void TranscriptionCard::rebuild() {
    clearLayout(layout_);
    // Must be set before the switch: addRecording() ends in followLiveText(), which returns early
    // unless the content is already `recording`.
    content_ = contentFor(status_);
    switch (content_) {
    case Content::checklist: layout_->addWidget(new LaunchChecklist(status_, this)); break;
    case Content::empty:
        layout_->addWidget(new ThemeLabel(tr("No transcription yet"), ThemeTokens::textMuted(), italic(13), this));
        break;
    case Content::result: addResult(); break;
    case Content::recording: addRecording(); break;
    case Content::processing: {
        auto* line = new NamedLabel(processingText(status_), ThemeTokens::textSecondary(), italic(13),
                                    processingSpokenText(status_), QString(), this, 0, 0);
        layout_->addWidget(line);
        break;
    }
    case Content::error: addError(); break;
    }
    // The background depends on the status too, so the card itself is repainted, not just its new
    // children.
    update();
}

void TranscriptionCard::addResult() {
    const QString text = status_.lastTranscription();
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    auto* label = new NamedLabel(text, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Normal),
                                 tr("Transcription"), text, this);
    row->addWidget(label, 1, Qt::AlignTop);
    // Gets the full text, whatever part of it the label has room for.
    row->addWidget(new CopyButton(text, pasteboard(), this), 0, Qt::AlignTop);
    layout_->addLayout(row);

    const OutputFormat format = activeFormat()();
    if (const std::optional<TranslationLine> line = translationLine(format, settings_.inputLanguage())) {
        auto* holder = new CombinedRow(this);
        // Copies the string into the closure, because `line` ends with this block while the row
        // lives on until the next rebuild.
        holder->label = [label = line->label] { return label; };
        auto* flags = new QHBoxLayout(holder);
        flags->setContentsMargins(0, 2, 0, 0);
        flags->setSpacing(4);
        const QFont font = ThemeTokens::systemFont(11, QFont::Normal);
        flags->addWidget(new ThemeLabel(line->sourceFlag, ThemeTokens::textPrimary(), font, holder));
        flags->addWidget(new SymbolView(QStringLiteral("arrow.right"), 10, ThemeTokens::textMuted(), holder), 0,
                         Qt::AlignVCenter);
        flags->addWidget(new ThemeLabel(line->targetFlag, ThemeTokens::textPrimary(), font, holder));
        flags->addStretch(1);
        holder->setAccessibleName(line->label);
        layout_->addWidget(holder);
    }
}

void TranscriptionCard::addRecording() {
    auto* block = new CombinedRow(this);
    // Reads the status when asked, so the spoken text follows the live text without a call from
    // followLiveText().
    block->label = [this] { return recordingSpokenText(status_.liveTranscriptionText()); };
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    waveform_ = new WaveformView(status_.currentAudioLevel(), block);
    row->addWidget(waveform_, 0, Qt::AlignVCenter);
    listening_ = new ThemeLabel(QString(), ThemeTokens::textSecondary(), italic(13), block);
    row->addWidget(listening_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // Without a start time there is no timer yet; the signal for its change schedules the rebuild
    // that adds it.
    if (const auto& start = status_.recordingStartTime()) row->addWidget(new RecordingTimer(*start, block), 0, Qt::AlignVCenter);
    column->addLayout(row);

    // Holds the live text and the stop hint together, so one visibility switch covers both.
    liveExtras_ = new QWidget(block);
    auto* extras = new QVBoxLayout(liveExtras_);
    extras->setContentsMargins(0, 0, 0, 0);
    extras->setSpacing(8);
    liveScroll_ = new QScrollArea(liveExtras_);
    liveScroll_->setFrameShape(QFrame::NoFrame);
    liveScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Hidden bars still keep their range and value, which followLiveText() uses to scroll to the
    // end.
    liveScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    liveScroll_->setWidgetResizable(true);
    liveScroll_->setMaximumHeight(80);
    liveScroll_->viewport()->setAutoFillBackground(false);
    liveScroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    liveText_ = new SpacedLabel(QString(), ThemeTokens::textSecondary(), ThemeTokens::systemFont(12, QFont::Normal),
                                resultLineSpacing);
    // The label is created without a parent; setWidget() gives it to the scroll area, which
    // deletes it.
    liveScroll_->setWidget(liveText_);
    extras->addWidget(liveScroll_);
    extras->addWidget(new ThemeLabel(stopHint(settings_.hotkeyToggleMode(), settings_.hotkeyName()),
                                     ThemeTokens::textMuted(), ThemeTokens::systemFont(10, QFont::Normal), liveExtras_));
    column->addWidget(liveExtras_);
    layout_->addWidget(block);
    // Comes last because it uses all the widgets made above, and it gives the empty labels their
    // first text.
    followLiveText();
}

void TranscriptionCard::followLiveText() {
    // Testing one pointer is enough, as the recording widgets are created and deleted together.
    // The content test covers the time after a rebuild when the old widgets only await deletion.
    if (content_ != Content::recording || !listening_) return;
    const QString live = status_.liveTranscriptionText();
    listening_->setText(live.isEmpty() ? tr("Listening...") : tr("Transcribing..."));
    const bool shown = !live.isEmpty();
    // True when the visibility is about to flip: hidden with text arriving, or shown with the text
    // gone. isHidden() reports the widget's own flag, whereas isVisible() would also be false
    // whenever the menu is closed.
    const bool grew = liveExtras_->isHidden() == shown;
    liveExtras_->setVisible(shown);
    liveText_->setText(live);
    const int textHeight = liveText_->heightForWidth(std::max(1, liveScroll_->viewport()->width()));
    // Fits the area to its text up to 80 px: a 48 px text gets 48, a 130 px text gets 80 and
    // scrolls. A widget without a height for a width reports -1, hence the fallback to the size
    // hint.
    liveScroll_->setFixedHeight(std::clamp(textHeight > 0 ? textHeight : liveText_->sizeHint().height(), 0, 80));
    // The newest words stay in sight.
    QTimer::singleShot(0, liveScroll_, [scroll = liveScroll_] {
        // Runs from the event loop, once the area can have taken in the new text and height; read
        // straight away, maximum() could still be that of the previous text.
        if (scroll) scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    });
    if (grew) updateGeometry();
}

void TranscriptionCard::addError() {
    auto* message = new ThemeLabel(status_.status().text(), ThemeTokens::errorText(),
                                   ThemeTokens::systemFont(12, QFont::Normal), this);
    message->setWordWrap(true);
    // Error text is shown literally, so angle brackets in it are not taken for markup.
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Caps the message at three lines of its own font: a line spacing of 15 px allows 45 px.
    message->setMaximumHeight(QFontMetrics(message->font()).lineSpacing() * 3);
    layout_->addWidget(message);
    const ErrorButtons shown = errorButtons(status_);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    if (shown.retry) {
        auto* retry = new SecondaryButton(tr("Retry"), [this] {
            // Checked at the click; with an empty action the button stays visible and the press
            // does nothing. The other two buttons work the same way.
            if (actions_.retryHotkeySetup) actions_.retryHotkeySetup();
        }, this);
        retry->setAccessibleName(tr("Retry after error"));
        // A fixed, untranslated name by which the button can be found whatever the language of its
        // caption.
        retry->setObjectName(QStringLiteral("retry"));
        row->addWidget(retry);
    }
    if (shown.reloadModels) {
        auto* reload = new PrimaryButton(tr("Reload Models"), [this] {
            if (actions_.reloadModels) actions_.reloadModels();
        }, this);
        reload->setAccessibleName(tr("Reload speech and language models"));
        reload->setObjectName(QStringLiteral("reloadModels"));
        row->addWidget(reload);
    }
    if (shown.openSettings) {
        auto* open = new PrimaryButton(tr("Open Settings"), [this] {
            if (actions_.openAccessibilitySettings) actions_.openAccessibilitySettings();
        }, this);
        open->setObjectName(QStringLiteral("openSettings"));
        row->addWidget(open);
    }
    row->addStretch(1);
    layout_->addLayout(row);
}

void TranscriptionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel keeps a one-pixel line centred on this path wholly inside the
    // widget, where the edges would otherwise cut it.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool error = status_.status().is(AppStatus::Case::error);
    p.setPen(Qt::NoPen);
    p.setBrush((error ? ThemeTokens::errorBackground() : ThemeTokens::surface()).in(this));
    p.drawPath(KitDrawing::roundedRect(area, 6));
    KitDrawing::strokeOutline(p, area, 6, ThemeTokens::border().in(this));
}

}  // namespace mb
