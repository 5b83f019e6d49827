#include "session_window/MeetingResultView.h"

#include "notes/SessionNotesMarkdown.h"
#include "platform/clipboard/PasteboardWriting.h"
#include "sessions/SpeakerLabels.h"
#include "session_window/SessionResultBody.h"
#include "session_window/SessionResultExport.h"
#include "ui/FilledButton.h"
#include "ui/ThemeDivider.h"
#include "ui/ThemeTokens.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimeZone>
#include <QToolButton>
#include <QVBoxLayout>

namespace mb {

namespace {

QString L(const char* text) { return QCoreApplication::translate("MeetingResultView", text); }

// An action-bar button: 12-point medium text inset 16 by 8 in a rounded plate, with its
// spoken hint.
class ActionButton : public FilledButton {
public:
    ActionButton(const QString& label, QString hint, bool primary, std::function<void()> action, QWidget* parent)
        : FilledButton(label,
                       Style{primary ? ThemeTokens::accent() : ThemeTokens::surfaceStrong(),
                             primary ? ThemeColor::white() : ThemeTokens::textPrimary(),
                             ThemeTokens::systemFont(12, QFont::Medium), 16, 8, 6},
                       std::move(action), parent),
          hint_(std::move(hint)) {}
    AccessibleFacts accessibleFacts() const override {
        AccessibleFacts f = FilledButton::accessibleFacts();
        f.description = hint_;
        return f;
    }

private:
    QString hint_;
};

// The view's plate: the window background behind the body and the bar.
class Plate : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeTokens::background().in(this)); }
};

}  // namespace

MeetingResultView::MeetingResultView(Inputs inputs, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), attendeesText_(inputs_.content.attendees.join(QStringLiteral(", "))) {
    setAccessibleName(L("Session notes"));
    setMinimumSize(640, 420);
    setMaximumHeight(600);
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* plate = new Plate(this);
    outer->addWidget(plate);
    auto* v = new QVBoxLayout(plate);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    column_ = v;
    body_ = makeBody();
    v->addWidget(body_, 1);
    v->addWidget(new ThemeDivider(plate));

    auto* bar = new QWidget(plate);
    bar->setObjectName(QStringLiteral("actionBar"));
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(8);
    auto* cancel = new ActionButton(L("Cancel"), L("Dismiss the session notes without saving"), false,
                                    [this] { perform(MeetingResultAction::cancel); }, bar);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    h->addWidget(cancel, 0, Qt::AlignVCenter);
    h->addStretch(1);
    auto* save = new ActionButton(L("Save"), L("Save the session notes without sending an email"), false,
                                  [this] { perform(MeetingResultAction::saveOnly); }, bar);
    save->setObjectName(QStringLiteral("saveButton"));
    h->addWidget(save, 0, Qt::AlignVCenter);

    markdownButton_ = new QToolButton(bar);
    markdownButton_->setObjectName(QStringLiteral("markdownMenu"));
    markdownButton_->setText(L("Markdown"));
    markdownButton_->setAutoRaise(true);
    markdownButton_->setPopupMode(QToolButton::InstantPopup);
    markdownButton_->setFont(ThemeTokens::systemFont(12, QFont::Medium));
    markdownButton_->setAccessibleName(L("Markdown export"));
    markdownButton_->setAccessibleDescription(L("Copy the session notes as Markdown or save them as a .md file"));
    auto* menu = new QMenu(markdownButton_);
    menu->addAction(L("Copy as Markdown"), this, [this] { copyAsMarkdown(); });
    menu->addAction(L("Save Markdown…"), this, [this] { saveMarkdown(); });
    markdownButton_->setMenu(menu);
    h->addWidget(markdownButton_, 0, Qt::AlignVCenter);

    auto* copy = new ActionButton(L("Copy"), L("Copy the full session notes to the clipboard"), false,
                                  [this] { copyAll(); }, bar);
    copy->setObjectName(QStringLiteral("copyButton"));
    h->addWidget(copy, 0, Qt::AlignVCenter);
    auto* email = new ActionButton(L("Create Email"), L("Open an email draft with the session notes and attendees"),
                                   true, [this] { perform(MeetingResultAction::createEmail); }, bar);
    email->setObjectName(QStringLiteral("createEmailButton"));
    h->addWidget(email, 0, Qt::AlignVCenter);
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    v->addWidget(bar);
}

MeetingResultView::~MeetingResultView() {
    releaseKeep();
    // The bodies call back into this view when they hide or lose the focus: they go while it
    // is still whole, not in the widgets' own teardown, which runs after this view's part.
    QList<QPointer<SessionResultBody>> bodies;
    for (SessionResultBody* body : findChildren<SessionResultBody*>()) bodies.append(body);
    for (const QPointer<SessionResultBody>& body : bodies) delete body.data();
}

SessionResultBody* MeetingResultView::makeBody() {
    std::function<void()> retry;
    if (inputs_.onRetry) retry = [this] { this->retry(); };
    std::optional<SpeakerNaming> naming;
    if (inputs_.onSpeakerNames)
        naming = SpeakerNaming{{[this] { return speakerNames_; }, [this](const NameMapping& m) { speakerNames_ = m; }},
                               [this] { commitSpeakerNames(); }};
    return new SessionResultBody(
        inputs_.content, retry,
        SessionResultBody::Editable{{[this] { return attendeesText_; }, [this](const QString& t) { attendeesText_ = t; }}},
        naming, [this](bool editing) { editingSpeakerNames_ = editing; }, column_->parentWidget());
}

void MeetingResultView::setContent(SessionResultContent content) {
    if (content == inputs_.content) return;
    inputs_.content = std::move(content);
    editingSpeakerNames_ = false;
    SessionResultBody* old = std::exchange(body_, makeBody());
    // The layout hands the old body's item over to the caller.
    delete column_->replaceWidget(old, body_);
    old->hide();
    old->deleteLater();
}

void MeetingResultView::setOnRetry(std::function<void()> onRetry) {
    const bool had = bool(inputs_.onRetry);
    inputs_.onRetry = std::move(onRetry);
    if (had != bool(inputs_.onRetry))
        body_->setOnRetry(inputs_.onRetry ? std::function<void()>([this] { retry(); }) : std::function<void()>());
}

void MeetingResultView::commitSpeakerNames() {
    const NameMapping mapping = SpeakerLabels::sanitizedNameMapping(speakerNames_);
    if (mapping == committedNames_) return;
    if (inputs_.onSpeakerNames) inputs_.onSpeakerNames(mapping.isEmpty() ? std::nullopt : std::optional(mapping));
    committedNames_ = mapping;
}

QString MeetingResultView::markdownText() const {
    SessionResultContent c = inputs_.content.applyingSpeakerNames(speakerNames_);
    c.attendees = ResultPreviewController::parseAttendees(attendeesText_);
    return SessionNotesMarkdown::make(c, QTimeZone::systemTimeZone());
}

QString MeetingResultView::plainText() const {
    const SessionResultContent c = inputs_.content.applyingSpeakerNames(speakerNames_);
    return SessionResultExport::plainText(c.summary, c.notes, c.actionItems, c.keyTerms, c.degradedToRaw);
}

void MeetingResultView::perform(MeetingResultAction action) {
    if (action != MeetingResultAction::cancel) commitSpeakerNames();
    if (inputs_.onAction) inputs_.onAction(action, attendeesText_);
}

void MeetingResultView::copyAll() {
    commitSpeakerNames();
    if (inputs_.pasteboard) inputs_.pasteboard->replaceWithString(plainText());
    if (inputs_.onAction) inputs_.onAction(MeetingResultAction::copyAll, attendeesText_);
}

void MeetingResultView::copyAsMarkdown() {
    commitSpeakerNames();
    if (inputs_.pasteboard) inputs_.pasteboard->replaceWithString(markdownText());
}

void MeetingResultView::saveMarkdown() {
    commitSpeakerNames();
    SessionResultExport::saveMarkdown(markdownText(), inputs_.content.recordedAt, window(), inputs_.showToast);
}

void MeetingResultView::retry() {
    commitSpeakerNames();
    if (inputs_.onRetry) inputs_.onRetry();
}

void MeetingResultView::setReapplyRequests(int requests) {
    if (requests == reapplyRequests_) return;
    reapplyRequests_ = requests;
    retry();
}

void MeetingResultView::keyPressEvent(QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::NoModifier && e->key() == Qt::Key_Escape) {
        perform(MeetingResultAction::cancel);
        return;
    }
    if (mods == Qt::NoModifier && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !editingSpeakerNames_) {
        perform(MeetingResultAction::createEmail);
        return;
    }
    QWidget::keyPressEvent(e);
}

void MeetingResultView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!inputs_.windowInput) return;
    QPointer<MeetingResultView> self(this);
    inputs_.windowInput->keep = [self]() -> QString {
        if (!self) return {};
        self->commitSpeakerNames();
        return self->attendeesText_;
    };
}

void MeetingResultView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    releaseKeep();
}

void MeetingResultView::releaseKeep() {
    if (inputs_.windowInput) inputs_.windowInput->keep = nullptr;
}

}  // namespace mb
