/*
 * Builds a session's notes as one scrolling column and keeps its texts in step with speaker names
 * as they are typed. The constructor creates the sections in a fixed order from two views of the
 * content: the stored one decides which sections exist, the one with names applied supplies what
 * they show. A name edit goes to its owner, then the summary, notes, action items, transcript and
 * banners are refilled from the stored content. Jump buttons find their targets through a map of
 * section widgets that the constructor fills as it goes.
 */
#include "session_window/SessionResultBody.h"

#include "core/MeetingSummary.h"
#include "platform/motion/ReduceMotion.h"
#include "session_window/SessionResultBanners.h"
#include "session_window/SpeakerAssignmentView.h"
#include "session_window/SpeakerEvidence.h"
#include "ui/AccessibleView.h"
#include "ui/BorderedTextField.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace mb {

namespace {

QString L(const char* text) { return QCoreApplication::translate("SessionResultBody", text); }

// A wrapped, selectable text that reads as its title and, as its value, the text shown.
// Inside a list row the row speaks for it and it is hidden.
class BodyText : public ThemeLabel, public AccessibleView {
public:
    // A hidden text still shows on screen and can be selected; only its accessible role changes,
    // to decoration.
    BodyText(const QString& text, ThemeColor color, QString title, bool hidden, QWidget* parent = nullptr)
        : ThemeLabel(text, std::move(color), ThemeTokens::fontBodyLarge(), parent), title_(std::move(title)),
          hidden_(hidden) {
        setWordWrap(true);
        // Notes and transcripts are shown literally: with automatic format detection, text such as
        // "<b>" could be taken for markup.
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    AccessibleFacts accessibleFacts() const override {
        if (hidden_) return AccessibleFacts::decoration(QAccessible::StaticText);
        AccessibleFacts f = AccessibleFacts::named(QAccessible::StaticText, title_);
        // Read from the label at each query, so a later setText also changes what a screen reader
        // gets.
        f.value = text();
        return f;
    }

private:
    QString title_;
    bool hidden_;
};

class Heading : public ThemeLabel, public AccessibleView {
public:
    Heading(const QString& text, QWidget* parent = nullptr)
        : ThemeLabel(text, ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), parent) {}
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Heading, text()); }
};

// A label for marks that carry no meaning of their own, such as the bullet; it reports itself as
// decoration so that the row is not read twice.
class Decoration : public ThemeLabel, public AccessibleView {
public:
    using ThemeLabel::ThemeLabel;
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::decoration(QAccessible::StaticText); }
};

// One bulleted row, one element for a screen reader: "Note 2: text".
class BulletRow : public QWidget, public AccessibleView {
public:
    // The label already contains the item's text, which is why both children are built hidden from
    // assistive tools. It is fixed at construction, so a changed item needs a new row.
    BulletRow(const QString& text, QString label, QWidget* parent = nullptr) : QWidget(parent), label_(std::move(label)) {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(new Decoration(QStringLiteral("•"), ThemeTokens::textMuted(), ThemeTokens::fontBodyLarge(), this), 0,
                     Qt::AlignTop);
        text_ = new BodyText(text, ThemeTokens::textPrimary(), QString(), true, this);
        h->addWidget(text_, 1, Qt::AlignTop);
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::StaticText, label_); }
    QLabel* textLabel() const { return text_; }

private:
    QString label_;
    QLabel* text_ = nullptr;
};

class JumpButton : public QPushButton, public AccessibleView {
public:
    JumpButton(const QString& title, QWidget* parent) : QPushButton(title, parent) {
        setFont(ThemeTokens::systemFont(11, QFont::Medium));
        // Reachable with the Tab key, while a mouse click leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }
    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Button, text()); }
};

// Empties a layout for refilling. takeAt hands over the item but not its widget, so each is
// deleted separately; the loop ends when takeAt returns null. Deletion is immediate, so no pointer
// to a row may be kept across a refill.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) delete w;
        delete item;
    }
}

}  // namespace

// The order matters: the cards must exist before the sections are listed, because the Speakers
// section depends on them, and the scroll page must be in place before any section is made.
SessionResultBody::SessionResultBody(SessionResultContent content, std::function<void()> onRetry,
                                     AttendeesField attendees, std::optional<SpeakerNaming> speakerNaming,
                                     std::function<void(bool)> speakerFieldsFocused, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), onRetry_(std::move(onRetry)), attendees_(std::move(attendees)),
      speakerNaming_(std::move(speakerNaming)), speakerFieldsFocused_(std::move(speakerFieldsFocused)) {
    setAccessibleName(L("Session notes"));
    // Segments win over the attributed transcript, which is parsed only when there are none. With
    // neither, the cards stay empty and no Speakers section appears.
    if (!content_.speakerSegments.isEmpty())
        cards_ = SpeakerEvidence::cards(SpeakerEvidence::candidates(content_.speakerSegments));
    else if (content_.speakerAttributedTranscript)
        cards_ = SpeakerEvidence::cards(SpeakerEvidence::candidatesFromTranscript(*content_.speakerAttributedTranscript));

    // One snapshot with the current names supplies the initial texts of all sections below.
    const SessionResultContent shown = shownContent();
    const QList<SessionResultSection> sections = availableSections();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Summary is always listed, so two entries mean there is somewhere else to jump to. With
    // Summary alone the bar is not built and jumpBar() returns null.
    if (sections.size() >= 2) {
        jumpBar_ = new QWidget(this);
        jumpBar_->setObjectName(QStringLiteral("jumpBar"));
        auto* bar = new QHBoxLayout(jumpBar_);
        bar->setContentsMargins(16, 8, 16, 8);
        bar->setSpacing(8);
        for (SessionResultSection s : sections) {
            auto* b = new JumpButton(sectionTitle(s), jumpBar_);
            connect(b, &QPushButton::clicked, this, [this, s] { scrollToSection(s); });
            bar->addWidget(b, 0, Qt::AlignVCenter);
        }
        bar->addStretch(1);
        // The fixed height leaves all spare vertical room to the scroll area.
        jumpBar_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        outer->addWidget(jumpBar_);
        outer->addWidget(new ThemeDivider(this));
    }

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(16);
    // The scroll area takes ownership of the page here. setWidget also turns on the page's
    // background fill, so turning it off has to come afterwards, and makeSection needs the page to
    // be set already.
    scroll_->setWidget(page);
    // The body lies on its owner's plate: neither the scroll area nor its page fills behind it.
    page->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_, 1);

    // Banners: a box of their own so that typed names can rebuild them in place.
    auto* banners = new QWidget(page);
    // Kept as a member because rebuildBanners empties and refills this layout, while the box keeps
    // its place at the top of the column.
    bannerBox_ = new QVBoxLayout(banners);
    bannerBox_->setContentsMargins(0, 0, 0, 0);
    bannerBox_->setSpacing(16);
    stack->addWidget(banners);
    rebuildBanners();

    // Set anew by each makeSection call, so it refers to the section being filled at that moment.
    QVBoxLayout* inner = nullptr;
    // Summary, always.
    {
        const QString title = sectionTitle(SessionResultSection::summary);
        QWidget* s = makeSection(title, inner);
        // An empty summary gets a muted placeholder, so the section and its anchor exist in every
        // case.
        const bool empty = shown.summary.isEmpty();
        summaryText_ = new BodyText(empty ? L("No summary available.") : shown.summary,
                                    empty ? ThemeTokens::textMuted() : ThemeTokens::textPrimary(), title, false, s);
        summaryText_->setObjectName(QStringLiteral("summaryText"));
        inner->addWidget(summaryText_);
        stack->addWidget(s);
        anchors_[SessionResultSection::summary] = s;
    }
    // The stored content decides whether the list exists, and the named content fills it. The list
    // pointer stays null without notes, which refreshShownContent checks.
    if (!content_.notes.isEmpty()) {
        QWidget* s = makeSection(L("Notes"), inner);
        notesList_ = new QVBoxLayout;
        notesList_->setSpacing(4);
        // The list must join the section's layout before it is filled: fillList takes the rows'
        // parent from it, and a layout not yet attached has none.
        inner->addLayout(notesList_);
        fillList(notesList_, shown.notes, L("Note"));
        stack->addWidget(s);
    }
    if (!content_.actionItems.isEmpty()) {
        QWidget* s = makeSection(L("Action Items"), inner);
        if (content_.madeOnThisMac) {
            auto* caption = new ThemeLabel(L("Made on this computer — check who does what."), ThemeTokens::textSecondary(),
                                           ThemeTokens::systemFont(11, QFont::Normal), s);
            caption->setWordWrap(true);
            caption->setObjectName(QStringLiteral("madeHereCaption"));
            inner->addWidget(caption);
        }
        actionList_ = new QVBoxLayout;
        actionList_->setSpacing(4);
        inner->addLayout(actionList_);
        fillList(actionList_, shown.actionItems, L("Action item"));
        stack->addWidget(s);
        anchors_[SessionResultSection::actionItems] = s;
    }
    if (!content_.keyTerms.isEmpty()) {
        QWidget* s = makeSection(L("Key Terms"), inner);
        auto* list = new QVBoxLayout;
        list->setSpacing(4);
        inner->addLayout(list);
        QStringList lines;
        // Each entry is first turned into its display line, so the spoken label also has the form
        // "Key term 1: term: definition".
        for (const QString& k : shown.keyTerms) lines << keyTermLine(k);
        fillList(list, lines, L("Key term"));
        stack->addWidget(s);
    }
    if (sections.contains(SessionResultSection::speakers)) {
        QWidget* s = makeSection(L("Speakers"), inner);
        // A copy of the binding, so that replacing its setter below leaves the stored naming as
        // the owner gave it.
        SpeakerNameBinding names = speakerNaming_->names;
        // Every keystroke reaches the owner first, then the texts shown here follow it.
        const auto ownerSet = names.set;
        names.set = [this, ownerSet](const QMap<QString, QString>& m) {
            if (ownerSet) ownerSet(m);
            refreshShownContent();
        };
        // Stays empty when there is no transcript section to scroll to.
        std::function<void()> showTranscript;
        if (sections.contains(SessionResultSection::transcript))
            showTranscript = [this] { scrollToSection(SessionResultSection::transcript); };
        speakerView_ = new SpeakerAssignmentView(cards_, names, speakerNaming_->onSave, showTranscript,
                                                 speakerFieldsFocused_, s);
        inner->addWidget(speakerView_);
        stack->addWidget(s);
        anchors_[SessionResultSection::speakers] = s;
    }
    if (!transcriptText(content_).isEmpty()) {
        const QString title = sectionTitle(SessionResultSection::transcript);
        QWidget* s = makeSection(title, inner);
        transcriptText_ = new BodyText(transcriptText(shown), ThemeTokens::textPrimary(), title, false, s);
        transcriptText_->setObjectName(QStringLiteral("transcriptText"));
        inner->addWidget(transcriptText_);
        stack->addWidget(s);
        anchors_[SessionResultSection::transcript] = s;
    }
    // The variant holds one of two types, so the other branch can take ReadOnly without a check.
    // An editable field is shown even when empty; a read-only list only when it has entries.
    if (const auto* editable = std::get_if<Editable>(&attendees_)) {
        QWidget* s = makeSection(L("Attendees"), inner);
        auto* field = new BorderedTextField(L("Attendees"), editable->text.get ? editable->text.get() : QString(),
                                            L("Comma-separated emails or names"), s);
        field->setObjectName(QStringLiteral("attendeesField"));
        field->setAccessibleDescription(L("Enter attendee emails or names separated by commas"));
        const auto set = editable->text.set;
        // textEdited fires for user edits only, not for text set by code. The setter is captured
        // by value, so the connection does not depend on this local variable.
        connect(field, &QLineEdit::textEdited, this, [set](const QString& t) {
            if (set) set(t);
        });
        inner->addWidget(field);
        stack->addWidget(s);
    } else if (const auto& entries = std::get<ReadOnly>(attendees_).entries; !entries.isEmpty()) {
        QWidget* s = makeSection(L("Attendees"), inner);
        auto* text = new BodyText(entries.join(QStringLiteral(", ")), ThemeTokens::textPrimary(), L("Attendees"), false, s);
        text->setObjectName(QStringLiteral("attendeesText"));
        inner->addWidget(text);
        stack->addWidget(s);
    }
    // Takes up the spare height of a short page, so the sections stay together at the top.
    stack->addStretch(1);
}

SessionResultBody::~SessionResultBody() = default;

// Names are applied to the untouched content each time, never to a text that already had names
// written in, so retyping a name starts again from the original. Without a naming or its getter
// the content is returned as it is.
SessionResultContent SessionResultBody::shownContent() const {
    if (!speakerNaming_ || !speakerNaming_->names.get) return content_;
    return content_.applyingSpeakerNames(speakerNaming_->names.get());
}

// Decides from the stored content, so typing a name cannot add or remove a section. Speakers needs
// both a naming and at least one card. The constructor relies on this result for the jump bar and
// the Speakers section.
QList<SessionResultSection> SessionResultBody::availableSections() const {
    QList<SessionResultSection> out{SessionResultSection::summary};
    if (!content_.actionItems.isEmpty()) out << SessionResultSection::actionItems;
    if (speakerNaming_ && !cards_.isEmpty()) out << SessionResultSection::speakers;
    if (!transcriptText(content_).isEmpty()) out << SessionResultSection::transcript;
    return out;
}

bool SessionResultBody::transcriptHasSpeakers() const {
    return content_.speakerAttributedTranscript && !content_.speakerAttributedTranscript->isEmpty();
}

// An attributed transcript that is set but empty counts as missing, and the plain one is used.
// transcriptHasSpeakers makes the same test for the title; the two must agree, or the heading
// would not match the text.
QString SessionResultBody::transcriptText(const SessionResultContent& c) const {
    if (c.speakerAttributedTranscript && !c.speakerAttributedTranscript->isEmpty()) return *c.speakerAttributedTranscript;
    return c.transcript;
}

QString SessionResultBody::sectionTitle(SessionResultSection section) const {
    switch (section) {
    case SessionResultSection::summary: return MeetingSummary::summaryTitle(content_.degradedToRaw);
    case SessionResultSection::actionItems: return L("Action Items");
    case SessionResultSection::speakers: return L("Speakers");
    case SessionResultSection::transcript: return SessionResultContent::transcriptTitle(transcriptHasSpeakers());
    }
    return {};
}

// Null for a section that was not built, since a missing key yields an empty pointer.
QWidget* SessionResultBody::sectionWidget(SessionResultSection section) const { return anchors_.value(section); }

void SessionResultBody::scrollToSection(SessionResultSection section) {
    QWidget* target = anchors_.value(section);
    if (!target || !scroll_->widget()) return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The position is measured within the page, so it does not depend on the current scroll
    // offset. The clamp covers sections near the end: with a 1000 px page in a 400 px viewport the
    // bar runs from 0 to 600, and a section at 750 scrolls to 600.
    const int y = std::clamp(target->mapTo(scroll_->widget(), QPoint(0, 0)).y(), bar->minimum(), bar->maximum());
    if (ReduceMotion::isOn()) {
        bar->setValue(y);
        return;
    }
    // No start value is set, so the motion begins at the bar's current position. The animation
    // deletes itself when it ends, or goes with the bar that is its parent.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(y);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Widgets absent from this session have null pointers and are skipped. Labels are updated in
// place, while lists and banners are rebuilt, because their rows hold fixed texts.
void SessionResultBody::refreshShownContent() {
    const SessionResultContent shown = shownContent();
    // An empty summary leaves the placeholder set by the constructor.
    if (summaryText_ && !shown.summary.isEmpty()) summaryText_->setText(shown.summary);
    if (notesList_) fillList(notesList_, shown.notes, L("Note"));
    if (actionList_) fillList(actionList_, shown.actionItems, L("Action item"));
    if (transcriptText_) transcriptText_->setText(transcriptText(shown));
    rebuildBanners();
}

// Rows hold the action they were made with, so a new one takes effect only through a rebuild.
void SessionResultBody::setOnRetry(std::function<void()> onRetry) {
    onRetry_ = std::move(onRetry);
    rebuildBanners();
}

// An empty onRetry_ turns to false here, which tells rows() that no retry exists.
void SessionResultBody::rebuildBanners() {
    clearLayout(bannerBox_);
    const auto rows = SessionResultBanners::rows(shownContent(), bool(onRetry_));
    // A visible but empty box would still cost the column its 16 px of spacing, so it is hidden
    // when there are no rows.
    bannerBox_->parentWidget()->setVisible(!rows.isEmpty());
    for (const auto& row : rows) {
        QWidget* w = SessionResultBanners::makeRow(row, onRetry_);
        w->setParent(bannerBox_->parentWidget());
        // The plain row keeps its natural width at the left; the others span the column.
        if (row.plain)
            bannerBox_->addWidget(w, 0, Qt::AlignLeft);
        else
            bannerBox_->addWidget(w);
    }
}

// Hands back the section and, through `inner`, the layout for its contents, with the heading
// already in it. The caller still has to add the section to the page's column.
QWidget* SessionResultBody::makeSection(const QString& heading, QVBoxLayout*& inner) {
    auto* s = new QWidget(scroll_->widget());
    inner = new QVBoxLayout(s);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(8);
    inner->addWidget(new Heading(heading, s));
    return s;
}

// Replaces all rows. The position is raised before use, so numbering starts at 1 and restarts with
// each refill.
void SessionResultBody::fillList(QVBoxLayout* into, const QStringList& items, const QString& rowLabel) {
    clearLayout(into);
    qint64 position = 0;
    for (const QString& item : items) {
        auto* row = new BulletRow(item, rowAccessibilityLabel(rowLabel, ++position, item), into->parentWidget());
        into->addWidget(row);
    }
}

QString SessionResultBody::rowAccessibilityLabel(const QString& rowLabel, qint64 position, const QString& text) {
    // All three values go into one arg call, which substitutes in a single pass: a "%1" inside a
    // note stays as written. "Note", 2 and "Call back" give "Note 2: Call back".
    return QCoreApplication::translate("SessionResultBody", "%1 %2: %3")
        .arg(rowLabel, QString::number(position), text);
}

// An entry without a definition yields the term by itself, with no trailing colon.
QString SessionResultBody::keyTermLine(const QString& entry) {
    const auto [term, definition] = MeetingSummary::splitKeyTerm(entry);
    return definition ? term + QStringLiteral(": ") + *definition : term;
}

}  // namespace mb
