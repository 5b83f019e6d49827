/*
 * Lays out a card per speaker with quotes and a name field, and turns typing into updates of a
 * name mapping that the owner keeps. The constructor builds the cards once from the evidence it is
 * given. After that, keystrokes go through writeName into the binding, while the save button and
 * Return only call the save callback. One watch on the application's focus changes tells which
 * name field is in use and passes that on as the editing state.
 */
#include "session_window/SpeakerAssignmentView.h"

#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace mb {

namespace {

constexpr int maxQuoteLines = 3;
constexpr qreal cornerRadius = 6;

// A card's plate: the surface fill in plain rounded corners, outlined in the border colour.
class CardPlate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Both colours are looked up at each paint, so the plate keeps no colour of its own to update.
    // The fill is pulled in by half a pixel on each side: on a plate of 100 by 40 it runs from 0.5
    // to 99.5 across and from 0.5 to 39.5 down.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(KitDrawing::roundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius),
                   ThemeTokens::surface().in(this));
        KitDrawing::strokeOutline(p, QRectF(rect()), cornerRadius, ThemeTokens::border().in(this));
    }
};

// A quote: selectable, wrapped, and at most three lines, the last one ending in "…" when
// the quote is longer.
class QuoteLabel : public QLabel {
public:
    // Starts with the whole quote, since no width is known yet; the first resize cuts it. The
    // accessible name keeps the whole quote even while the visible text is cut. Plain text format
    // shows any markup in a spoken line as it stands.
    explicit QuoteLabel(QString text, QWidget* parent = nullptr) : QLabel(parent), full_(std::move(text)) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setFont(ThemeTokens::fontBody());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAccessibleName(full_);
        applyColor();
        setText(full_);
    }

    const QString& fullText() const { return full_; }

protected:
    // Cuts from full_ again each time, not from the text on show, so a wider label gets back the
    // words a narrower one had lost.
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        setText(clamped(contentsRect().width()));
    }
    void changeEvent(QEvent* e) override {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange) applyColor();
    }

private:
    // The scheme is read from the parent: this label's own text colour would otherwise
    // decide which scheme it is in once it moves into a tree of the other one.
    void applyColor() {
        const QColor c = ThemeTokens::textPrimary().in(parentWidget() ? parentWidget() : this);
        QPalette p = palette();
        p.setColor(QPalette::WindowText, c);
        p.setColor(QPalette::Text, c);
        // Setting the palette sends a palette change of its own; set it only when it differs.
        if (p != palette()) setPalette(p);
    }

    // Lays the quote out at the given width to find where its third line begins, and returns text
    // that fits in three lines. Without a usable width there is nothing to measure against, so the
    // quote comes back whole.
    QString clamped(int width) const {
        if (width <= 0) return full_;
        QTextLayout layout(full_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << line;
            // A fourth line is proof enough that the quote is too long, so the rest of it need not
            // be laid out.
            if (lines.size() > maxQuoteLines) break;
        }
        layout.endLayout();
        if (lines.size() <= maxQuoteLines) return full_;
        // The first two lines stay as they are, and everything from the third line on is elided as
        // one line. With lines starting at characters 0, 40, 78 and 117, the first 78 characters
        // are kept and the text from 78 to the end is shortened to the width.
        const int lastStart = lines[maxQuoteLines - 1].textStart();
        const QString last = full_.mid(lastStart);
        return full_.left(lastStart) + QFontMetrics(font()).elidedText(last, Qt::ElideRight, width);
    }

    QString full_;
};

// The borderless "Transcript" button of a card's header, in the caption font.
class TranscriptButton : public QToolButton {
public:
    explicit TranscriptButton(std::function<void()> action, QWidget* parent = nullptr) : QToolButton(parent) {
        setText(QCoreApplication::translate("SpeakerAssignmentView", "Transcript"));
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setFont(ThemeTokens::fontCaption());
        setCursor(Qt::PointingHandCursor);
        applyColor();
        connect(this, &QToolButton::clicked, this, [action = std::move(action)] {
            if (action) action();
        });
    }

protected:
    void changeEvent(QEvent* e) override {
        QToolButton::changeEvent(e);
        if (e->type() == QEvent::PaletteChange) applyColor();
    }

private:
    // The icon is a picture tinted in one fixed colour, so a new palette alone would not recolour
    // it; it has to be made again here. Its side follows the font height, which keeps it level
    // with the caption.
    void applyColor() {
        const QColor color = ThemeTokens::textSecondary().in(this);
        const int side = QFontMetrics(font()).height();
        setIconSize(QSize(side, side));
        setIcon(QIcon(SymbolIcons::tinted(QStringLiteral("text.alignleft"), side, color, devicePixelRatioF())));
        QPalette p = palette();
        p.setColor(QPalette::ButtonText, color);
        if (p != palette()) setPalette(p);
    }
};

// Assistive tools get a fuller name than the visible "Save Names", plus a description of what
// saving does.
class SaveNamesButton : public CompactButton {
public:
    explicit SaveNamesButton(std::function<void()> action, QWidget* parent = nullptr)
        : CompactButton(QCoreApplication::translate("SpeakerAssignmentView", "Save Names"), ThemeTokens::accent(),
                        ThemeColor::white(), 12, QFont::Medium, std::move(action), parent) {}

    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = AccessibleFacts::named(
            QAccessible::Button, QCoreApplication::translate("SpeakerAssignmentView", "Save speaker names"));
        f.description = QCoreApplication::translate("SpeakerAssignmentView",
                                                    "Saves speaker name assignments and updates the transcript display");
        return f;
    }
};

}  // namespace

// The members are set before the body runs because makeCard reads names_ and onShowTranscript_
// while it builds each card.
SpeakerAssignmentView::SpeakerAssignmentView(QList<SpeakerEvidence::Card> cards, SpeakerNameBinding names,
                                             std::function<void()> onSave, std::function<void()> onShowTranscript,
                                             std::function<void(bool)> isEditing, QWidget* parent)
    : QWidget(parent),
      cards_(std::move(cards)),
      names_(std::move(names)),
      onSave_(std::move(onSave)),
      onShowTranscript_(std::move(onShowTranscript)),
      isEditing_(std::move(isEditing)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Without cards there is no button and no focus watch. focusWatch_ then stays an empty
    // connection, which the destructor can still pass to disconnect.
    if (cards_.isEmpty()) return;
    for (const SpeakerEvidence::Card& card : cards_) column->addWidget(makeCard(card));
    column->addSpacing(4);
    column->addWidget(new SaveNamesButton([this] {
        if (onSave_) onSave_();
    }),
                      0, Qt::AlignLeft);
    column->addStretch();
    // The signal covers the whole application, as focus may move to a widget outside this view. A
    // move from one name field to another arrives as a single call, with no gap in which no field
    // seems focused.
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
}

// Closing a window moves the focus while QWidget's own destructor runs, after the members
// here are gone: the watch ends first.
SpeakerAssignmentView::~SpeakerAssignmentView() { disconnect(focusWatch_); }

// Widgets made here have no parent at first; the layouts hand them to the plate, and the caller's
// layout takes the plate. Speaker ids must differ between cards, because fields_ holds one field
// per id.
QWidget* SpeakerAssignmentView::makeCard(const SpeakerEvidence::Card& card) {
    auto* plate = new CardPlate;
    plate->setAccessibleName(card.speakerID);
    auto* rows = new QVBoxLayout(plate);
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new ThemeLabel(card.speakerID, ThemeTokens::textSecondary(),
                                     ThemeTokens::systemFont(12, QFont::DemiBold)),
                      0, Qt::AlignVCenter);
    header->addStretch();
    if (onShowTranscript_)
        header->addWidget(new TranscriptButton([this] {
            if (onShowTranscript_) onShowTranscript_();
        }),
                          0, Qt::AlignVCenter);
    rows->addLayout(header);

    // A quote with a start of 247 seconds reads "4:07 — " and then its text; one without a start,
    // as from a plain transcript, shows the text alone.
    for (const SpeakerEvidence::Snippet& snippet : card.snippets) {
        const QString line = snippet.start ? SpeakerEvidence::timeLabel(*snippet.start) + QStringLiteral(" — ") + snippet.text
                                           : snippet.text;
        rows->addWidget(new QuoteLabel(line));
    }

    const QString speakerID = card.speakerID;
    // The name is read from the binding once, when the card is built; a later change of the
    // mapping from elsewhere does not reach the field.
    const QString current = names_.get ? names_.get().value(speakerID) : QString();
    auto* field = new BorderedTextField(tr("Rename speaker ") + speakerID, current, tr("Name"));
    // textEdited fires for the user's edits and not for text set by code. The id is captured by
    // value because the handler outlives this call.
    connect(field, &QLineEdit::textEdited, this, [this, speakerID](const QString& text) { writeName(speakerID, text); });
    connect(field, &QLineEdit::returnPressed, this, [this] {
        if (onSave_) onSave_();
    });
    fields_.insert(speakerID, field);
    rows->addWidget(field);
    return plate;
}

// Reads the current mapping, changes this speaker's entry and writes the whole mapping back, so
// the other speakers' names are kept. Clearing a field removes the entry instead of storing an
// empty name. Both ends of the binding are needed; with either one unset the edit goes nowhere.
void SpeakerAssignmentView::writeName(const QString& speakerID, const QString& text) {
    if (!names_.get || !names_.set) return;
    QMap<QString, QString> mapping = names_.get();
    if (text.isEmpty())
        mapping.remove(speakerID);
    else
        mapping.insert(speakerID, text);
    names_.set(mapping);
}

void SpeakerAssignmentView::focusMoved(QWidget* now) {
    std::optional<QString> focused;
    // The null check matters: now is null when no widget of the application has the focus, and a
    // field that is gone is null too, so the two would match.
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
        if (it.value() && it.value() == now) focused = it.key();
    // Focus moves between widgets that are not name fields end here without a call. Going from
    // S1's field to S2's does pass and reports true a second time.
    if (focused == focusedSpeakerID_) return;
    focusedSpeakerID_ = focused;
    if (isEditing_) isEditing_(focused.has_value());
}

// Sent whatever the focus state is, so an owner last told true is not left with it once the view
// is off screen. The callback must therefore accept false more than once in a row.
void SpeakerAssignmentView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (isEditing_) isEditing_(false);
}

}  // namespace mb
