/*
 * Runs a settings page with a format list on the left and an editor pane on the right, drawn by
 * sync from the library's formats and the page's own state. User actions change the library or the
 * selection inside a Batch, and the redraw follows when the outermost Batch ends. Text edits take
 * a slower path: each keystroke cancels the waiting save and starts a coroutine that sleeps,
 * checks that it is still wanted, and then writes. Coroutines can outlive the page, so they test a
 * shared alive flag after each wait before they touch a member. Leaving a format or hiding the
 * page writes the drafts without waiting for the pause.
 */
#include "settings_window/FormatManagerTab.h"

#include "format_assistant/FormatAssistantSheet.h"
#include "formats/FormatAssistantOpenRequest.h"
#include "formats/FormatLibrary.h"
#include "llm/LLMJobRouter.h"
#include "settings/AppSettings.h"
#include "settings_window/FormatFill.h"
#include "settings_window/FormatHeading.h"
#include "settings_window/FormatListRow.h"
#include "settings_window/FormatNewButton.h"
#include "settings_window/FormatSavedMark.h"
#include "settings_window/TextLinkButton.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace mb {

// Holds the redraw until the outermost operation ends, so one user action draws once,
// from its final state.
class FormatManagerTab::Batch {
public:
    // Batches nest: createEmptyFormat opens one, setSelectedID a second and loadDrafts a third, so
    // the depth goes 1, 2, 3 and back to 0, with one redraw at the end.
    explicit Batch(FormatManagerTab& tab) : tab_(tab) { ++tab_.batchDepth_; }
    ~Batch() {
        // The depth is lowered before the test, since sync returns early while it is above zero.
        if (--tab_.batchDepth_ == 0) tab_.sync();
    }

private:
    FormatManagerTab& tab_;
};

FormatManagerTab::FormatManagerTab(FormatLibrary& library, RouterProvider routerProvider, AppSettings& settings,
                                   QWidget* parent)
    : QWidget(parent), library_(library), routerProvider_(std::move(routerProvider)), settings_(settings) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("formatManagerTab"));
    const FormatLibrary::Environment system = FormatLibrary::Environment::system();
    // Both are plain defaults that can be replaced after construction; createEmptyFormat calls
    // them at the time of use.
    now = system.now;
    newID = system.newID;

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The one-time hint that advertises the assistant.
    hintRow_ = new FormatFill(ThemeTokens::surface(), 0, false, this);
    hintRow_->setObjectName(QStringLiteral("assistantHint"));
    auto* hint = new QHBoxLayout(hintRow_);
    hint->setContentsMargins(12, 8, 12, 8);
    hint->setSpacing(8);
    hint->addWidget(new SymbolView(QStringLiteral("sparkles"), 14, ThemeTokens::attention(), hintRow_), 0, Qt::AlignTop);
    auto* hintText = new ThemeLabel(
        tr("New: build your own format in five steps — template first, optional LLM refinement."),
        ThemeTokens::textSecondary(), ThemeTokens::fontCaption(), hintRow_);
    hintText->setWordWrap(true);
    hint->addWidget(hintText, 1, Qt::AlignTop);
    hint->addSpacing(8);
    gotIt_ = new TextLinkButton(tr("Got it"), ThemeTokens::fontCaption(), hintRow_);
    gotIt_->setObjectName(QStringLiteral("gotIt"));
    gotIt_->setAccessibleTexts(tr("Dismiss format assistant hint"), QString());
    connect(gotIt_, &QAbstractButton::clicked, this, &FormatManagerTab::dismissHint);
    hint->addWidget(gotIt_, 0, Qt::AlignTop);
    root->addWidget(hintRow_);
    hintLine_ = formatLine(Qt::Horizontal, this);
    root->addWidget(hintLine_);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    root->addLayout(body, 1);

    auto* list = new QWidget(this);
    list->setObjectName(QStringLiteral("formatList"));
    list->setFixedWidth(listWidth);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    listScroll_ = new QScrollArea(list);
    listScroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, and with the horizontal bar off, long format names
    // are shortened in their rows.
    listScroll_->setWidgetResizable(true);
    listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listScroll_->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(listScroll_, 1);
    listColumn->addWidget(formatLine(Qt::Horizontal, list));
    newButton_ = new FormatNewButton(list);
    newButton_->setObjectName(QStringLiteral("newFormat"));
    newButton_->onClick = [this](Qt::KeyboardModifiers modifiers) { createNewFormat(modifiers); };
    newButton_->onCreateEmpty = [this] { createEmptyFormat(); };
    listColumn->addWidget(newButton_);
    body->addWidget(list);
    body->addWidget(formatLine(Qt::Vertical, this));

    auto* detail = new QWidget(this);
    detail->setObjectName(QStringLiteral("formatDetail"));
    detailLayout_ = new QVBoxLayout(detail);
    detailLayout_->setContentsMargins(0, 0, 0, 0);
    detailLayout_->setSpacing(0);
    placeholder_ = new ThemeLabel(tr("No Format Selected"), ThemeTokens::textMuted(), ThemeTokens::fontBody(), detail);
    placeholder_->setObjectName(QStringLiteral("noFormatSelected"));
    placeholder_->setAlignment(Qt::AlignCenter);
    detailLayout_->addWidget(placeholder_, 1);
    body->addWidget(detail, 1);

    // A change the page makes itself arrives here too; inside a Batch that call returns at once
    // and the Batch draws later.
    connect(&library_, &FormatLibrary::formatsChanged, this, &FormatManagerTab::sync);
    // A request raised while the page is hidden stays pending, and showEvent picks it up.
    connect(&FormatAssistantOpenRequest::shared(), &FormatAssistantOpenRequest::isPendingChanged, this, [this] {
        if (isVisible()) consumeOpenRequest();
    });
    // The first drawing has no selection and no hint: selectedID_ is still empty and
    // hintDismissed_ starts as true. Both get their real values in showEvent.
    sync();
}

FormatManagerTab::~FormatManagerTab() {
    // The last write below must not redraw a page that is going away.
    disconnect(&library_, nullptr, this, nullptr);
    disconnect(&FormatAssistantOpenRequest::shared(), nullptr, this, nullptr);
    // Needs the selection and the drafts intact, so it runs before anything is taken down. Saves
    // it cancels end at their token check.
    flushDrafts();
    *alive_ = false;
    // The page's editors go before the members their signals reach.
    delete deleteConfirmation_;
    // Both pointers are QPointers, so a box or sheet that is already gone reads as null and the
    // delete does nothing.
    delete assistantSheet_;
}

QMessageBox* FormatManagerTab::deleteConfirmation() const { return deleteConfirmation_; }
FormatAssistantSheet* FormatManagerTab::assistantSheet() const { return assistantSheet_; }

// Looks the id up afresh and returns a copy. The result is empty when nothing is selected, and
// also when the selected format has left the library.
std::optional<OutputFormat> FormatManagerTab::selectedFormat() const {
    for (const OutputFormat& f : library_.formats())
        if (f.id == selectedID_) return f;
    return std::nullopt;
}

QList<FormatListRow*> FormatManagerTab::rows(CaptureProfile profile) const {
    // The order comes from the library, since the hash of rows has none. Formats that have no row
    // yet are skipped.
    QList<FormatListRow*> found;
    for (const OutputFormat& f : library_.formats(profile))
        if (FormatListRow* row = rows_.value(f.id)) found << row;
    return found;
}

// ---- Selection and drafts ---------------------------------------------------------------

void FormatManagerTab::setSelectedID(const QString& id) {
    // Selecting the same format again reloads nothing, so typed text survives a second click on
    // its row. Code that needs fresh drafts for an unchanged selection must call loadDrafts
    // itself, as resetFormat does.
    if (id == selectedID_) return;
    Batch batch(*this);
    const QString previous = selectedID_;
    selectedID_ = id;
    // The drafts still belong to the format left; the library writes only what differs.
    library_.saveDraft(previous, nameDraft_, promptDraft_);
    loadDrafts();
}

void FormatManagerTab::ensureSelection() {
    // An id alone is not enough: its format may have been removed while the page was hidden.
    if (!selectedID_.isEmpty() && selectedFormat()) return;
    setSelectedID(library_.activeFormat().id);
}

void FormatManagerTab::loadDrafts() {
    Batch batch(*this);
    // A waiting save carries the text it was started with. After a reset the selected id is
    // unchanged, so the id check in runPromptSave would let the old prompt through and overwrite
    // the default.
    cancelPendingSaves();
    setShowSavedFeedback(false);
    if (const std::optional<OutputFormat> format = selectedFormat()) {
        nameDraft_ = format->name;
        promptDraft_ = format->prompt;
    }
    pushDraftsToFields();
}

void FormatManagerTab::cancelPendingSaves() {
    // Taken out first: a cancelled save may resume right here and must find itself gone.
    if (std::optional<CancellationToken> task = std::exchange(promptSaveTask_, std::nullopt)) task->cancel();
    if (std::optional<CancellationToken> task = std::exchange(nameSaveTask_, std::nullopt)) task->cancel();
}

void FormatManagerTab::flushDrafts() {
    // What is still waiting for its pause is written now, to the format it was typed for.
    if (selectedFormat()) library_.saveDraft(selectedID_, nameDraft_, promptDraft_);
    // The drafts hold the latest text, so the waiting saves have nothing left to add.
    cancelPendingSaves();
}

// ---- Appearance -------------------------------------------------------------------------

void FormatManagerTab::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous events come from the window system, for example when a minimized window is
    // restored; the page's state was already set up by then.
    if (e->spontaneous()) return;
    Batch batch(*this);
    ensureSelection();
    // Read on each showing, because the field starts as true and hides the hint until the setting
    // is known.
    hintDismissed_ = settings_.formatAssistantHintDismissed();
    consumeOpenRequest();
}

void FormatManagerTab::hideEvent(QHideEvent* e) {
    // There is no test for spontaneous events here, so minimizing the window writes the drafts as
    // well.
    flushDrafts();
    QWidget::hideEvent(e);
}

// ---- Creation, the hint and the assistant -------------------------------------------------

void FormatManagerTab::consumeOpenRequest() {
    FormatAssistantOpenRequest& request = FormatAssistantOpenRequest::shared();
    if (!request.isPending()) return;
    Batch batch(*this);
    // Cleared before the assistant opens: a change signal raised by this call leads back into this
    // method, which then finds nothing pending and returns.
    request.setPending(false);
    dismissHint();
    openAssistant();
}

void FormatManagerTab::createNewFormat(Qt::KeyboardModifiers modifiers) {
    // Alt stands for the Option key of the click; the context menu does the same.
    if (modifiers & Qt::AltModifier) {
        // This path leaves the hint standing; only opening the assistant or "Got it" dismisses it.
        createEmptyFormat();
        return;
    }
    Batch batch(*this);
    dismissHint();
    openAssistant();
}

void FormatManagerTab::createEmptyFormat() {
    Batch batch(*this);
    OutputFormat format;
    format.id = newID();
    format.name = tr("New Format");
    format.symbolName = QStringLiteral("star");
    format.engine = Format::clean;
    format.isBuiltIn = false;
    format.createdAt = now();
    // Added before it is selected, because loadDrafts finds the format through the library. With
    // the order reversed, the drafts would keep the previous format's text.
    library_.addUserFormat(format);
    setSelectedID(format.id);
}

void FormatManagerTab::dismissHint() {
    hintDismissed_ = true;
    settings_.setFormatAssistantHintDismissed(true);
    // A click on "Got it" comes with no Batch open and is drawn here; callers such as
    // createNewFormat draw when their Batch ends.
    if (!batchDepth_) sync();
}

void FormatManagerTab::openAssistant() {
    showAssistant_ = true;
    // A sheet that is already open is kept, together with what the user has entered in it.
    if (!assistantSheet_) makeAssistantSheet();
}

FormatAssistantGenerator FormatManagerTab::assistantGenerator() const {
    FormatAssistantGenerator generator;
    generator.engineProvider = FormatAssistantGenerator::formatAuthoringEngine(routerProvider_);
    return generator;
}

FormatManagerTab::EngineProvider FormatManagerTab::assistantTryOutEngineProvider() const {
    if (!routerProvider_) return {};
    // The provider is captured by copy, so the returned function does not depend on this page. It
    // asks for the router on each call rather than holding on to one.
    return [provider = routerProvider_] { return provider().engine(LLMJob::dictation); };
}

void FormatManagerTab::makeAssistantSheet() {
    // The sheet's callbacks test this pointer, because they may be called when the page is already
    // gone.
    const QPointer<FormatManagerTab> self(this);
    const auto close = [self] {
        if (!self) return;
        self->showAssistant_ = false;
        if (FormatAssistantSheet* sheet = self->assistantSheet_) {
            // Detached first, so openAssistant can make a new sheet while the old one still waits
            // for deletion. deleteLater is used because the call may come from inside the sheet
            // itself.
            self->assistantSheet_ = nullptr;
            sheet->hide();
            sheet->deleteLater();
        }
    };
    auto* sheet = new FormatAssistantSheet(
        library_, assistantGenerator(), assistantTryOutEngineProvider(),
        [self, close](const OutputFormat& saved) {
            // Closes before selecting, so the redraw for the saved format happens with the sheet
            // already detached.
            close();
            if (self) self->setSelectedID(saved.id);
        },
        close, this);
    sheet->setObjectName(QStringLiteral("formatAssistantSheet"));
    connect(sheet, &QObject::destroyed, this, [self] {
        // Covers a sheet destroyed without going through close; Qt clears the QPointer before it
        // emits destroyed. If a newer sheet has taken its place, the pointer is set and the flag
        // stays true.
        if (self && !self->assistantSheet_) self->showAssistant_ = false;
    });
    assistantSheet_ = sheet;
    sheet->show();
}

// ---- The editor's commands ---------------------------------------------------------------

void FormatManagerTab::duplicateFormat(const QString& id) {
    Batch batch(*this);
    // When the library returns no copy, the selection and the drafts stay as they are.
    if (const std::optional<OutputFormat> copy = library_.duplicate(id)) setSelectedID(copy->id);
}

void FormatManagerTab::resetFormat(const OutputFormat& format) {
    Batch batch(*this);
    library_.resetToDefault(format.id);
    // The selection does not change here, so setSelectedID would return early; the restored name
    // and prompt have to be loaded directly.
    loadDrafts();
}

void FormatManagerTab::deleteFormat(const OutputFormat& format) {
    // Between the two steps the selected id may name no format; the Batch keeps that state from
    // being drawn.
    Batch batch(*this);
    library_.deleteUserFormat(format.id);
    setSelectedID(library_.activeFormat().id);
}

void FormatManagerTab::requestDelete(const OutputFormat& format) {
    // One question at a time: the pointer stays set until the box has been deleted.
    if (deleteConfirmation_) return;
    showDeleteConfirm_ = true;
    auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete Format?"), tr("Delete Format?"),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDelete"));
    // Return and Escape both lead to Cancel, so deleting takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Deletion on close also clears deleteConfirmation_, which lets the next request through.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    const QPointer<FormatManagerTab> self(this);
    // The box does not block, so the answer arrives here later. The format is captured by copy and
    // stays the one the user was asked about, even if the selection or the library's list changes
    // meanwhile.
    connect(box, &QMessageBox::finished, this, [self, box, remove, format] {
        if (!self) return;
        self->showDeleteConfirm_ = false;
        if (box->clickedButton() == remove) self->deleteFormat(format);
    });
    deleteConfirmation_ = box;
    box->show();
}

// ---- Debounced saves ----------------------------------------------------------------------

void FormatManagerTab::scheduleNameSave(const QString& formatID, const QString& name, const QString& storedName) {
    // Back to the stored name: an earlier keystroke's save would write the text in between.
    if (std::optional<CancellationToken> task = std::exchange(nameSaveTask_, std::nullopt)) task->cancel();
    // Example: the stored name is "Notes", the user types "Notes1" and deletes the 1 again. The
    // first save is already cancelled and no second one is started.
    if (name == storedName) return;
    CancellationToken token;
    nameSaveTask_ = token;
    runNameSave(formatID, name, token);
}

void FormatManagerTab::schedulePromptSave(const QString& formatID, const QString& prompt) {
    if (std::optional<CancellationToken> task = std::exchange(promptSaveTask_, std::nullopt)) task->cancel();
    CancellationToken token;
    // Stored before the coroutine starts, so the next keystroke or flushDrafts has a token to
    // cancel.
    promptSaveTask_ = token;
    runPromptSave(formatID, prompt, token);
}

// The arguments are taken by value because the coroutine goes on after the caller's references
// have ended.
QCoro::Task<void> FormatManagerTab::runNameSave(QString formatID, QString name, CancellationToken token) {
    // The flag and the clock are copied before the first wait. They then live in the coroutine's
    // own frame and can be used even if the page is destroyed during the sleep.
    const std::shared_ptr<bool> alive = alive_;
    const AsyncClock sleepClock = clock;
    // Keystrokes at 0, 300 and 600 ms cause one write, at 1100 ms: the first two sleeps are
    // cancelled before their 500 ms are over.
    const bool slept = co_await sleepClock.sleepUntil(sleepClock.now() + saveDelay, token);
    // The alive flag is tested first, as the code below reads members. A cancelled save leaves
    // nameSaveTask_ alone, since that may already hold a newer save's token.
    if (!*alive || !slept || token.isCancelled()) co_return;
    // Cleared before the write, so nameSavePending is false by the time the library announces the
    // change.
    nameSaveTask_.reset();
    // The selection moved: its change already wrote this draft.
    if (selectedID_ != formatID) co_return;
    library_.updateFormat(formatID, name, std::nullopt, std::nullopt, std::nullopt);
}

QCoro::Task<void> FormatManagerTab::runPromptSave(QString formatID, QString prompt, CancellationToken token) {
    const std::shared_ptr<bool> alive = alive_;
    const AsyncClock sleepClock = clock;
    const bool slept = co_await sleepClock.sleepUntil(sleepClock.now() + saveDelay, token);
    if (!*alive || !slept || token.isCancelled()) co_return;
    if (selectedID_ != formatID) {
        promptSaveTask_.reset();
        co_return;
    }
    // "Saved" only for a write that reached the file.
    const QFuture<bool> written = library_.updateFormat(formatID, std::nullopt, std::nullopt, prompt, std::nullopt);
    // Typing goes on during this wait, and the page may close, so both conditions are tested again
    // afterwards.
    const bool landed = co_await written;
    if (!*alive) co_return;
    if (!landed || token.isCancelled()) {
        // A cancelled token means promptSaveTask_ is empty or belongs to a newer save, so it is
        // cleared only when it is still this one's.
        if (!token.isCancelled()) promptSaveTask_.reset();
        co_return;
    }
    lastPromptWrite_ = sleepClock.now();
    setShowSavedFeedback(true);
    // The token stays in promptSaveTask_ while the mark is shown, so the next keystroke also
    // cancels the expiry, and promptSavePending stays true until then. A write that lands 520 ms
    // after the last keystroke keeps the mark until 2520 ms.
    co_await expireSavedFeedback(lastPromptWrite_ + savedFeedbackDuration, token);
}

QCoro::Task<void> FormatManagerTab::expireSavedFeedback(AsyncClock::time_point due, CancellationToken token) {
    const std::shared_ptr<bool> alive = alive_;
    const AsyncClock sleepClock = clock;
    const bool came = co_await sleepClock.sleepUntil(due, token);
    // Cancelled by a newer edit: that one shows the mark again and clears it later.
    if (!*alive || !came || token.isCancelled()) co_return;
    promptSaveTask_.reset();
    setShowSavedFeedback(false);
}

void FormatManagerTab::setShowSavedFeedback(bool shown) {
    showSavedFeedback_ = shown;
    // The mark exists only in some states of the editor; the flag keeps the value without it.
    if (savedMark_) savedMark_->setShown(shown);
}

// ---- Drawing --------------------------------------------------------------------------------

void FormatManagerTab::sync() {
    // Nothing is lost by returning: the outermost Batch calls sync again when it ends.
    if (batchDepth_) return;
    hintRow_->setVisible(!hintDismissed_);
    hintLine_->setVisible(!hintDismissed_);
    rebuildList();
    rebuildDetail(selectedFormat());
}

void FormatManagerTab::rebuildList() {
    const QList<OutputFormat> quick = library_.formats(CaptureProfile::quick);
    const QList<OutputFormat> session = library_.formats(CaptureProfile::session);
    QList<QString> ids;
    for (const OutputFormat& f : quick) ids << f.id;
    // Without it, moving b from Quick [a, b] and Session [c] to Quick [a] and Session [b, c] would
    // give a, b, c both times, and the list would not be rebuilt. It also makes the first list
    // differ from the empty listedIDs_, even with no formats at all.
    ids << QString();  // the border between the sections
    for (const OutputFormat& f : session) ids << f.id;
    // With the same ids in the same order, the rows are updated in place, which keeps keyboard
    // focus and the scroll position.
    if (ids == listedIDs_) {
        for (const QList<OutputFormat>* section : {&quick, &session})
            for (const OutputFormat& f : *section)
                if (FormatListRow* row = rows_.value(f.id)) row->setFormat(f, f.id == selectedID_);
        return;
    }
    listedIDs_ = ids;
    // Emptied before formatSection fills it again, so no id leads to a row of the old list.
    rows_.clear();
    auto* content = new QWidget(listScroll_->viewport());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(0);
    column->addWidget(formatSection(tr("Quick"), quick, content));
    column->addWidget(formatSection(tr("Session"), session, content));
    column->addStretch(1);
    // A row may be the sender of the click that led here: the old list goes later.
    if (QWidget* old = listScroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // setWidget deletes a widget that is still installed at once, which is why the old one was
    // taken out above.
    listScroll_->setWidget(content);
    // Must follow setWidget, which turns the background fill on.
    content->setAutoFillBackground(false);
    listContent_ = content;
}

QWidget* FormatManagerTab::formatSection(const QString& title, const QList<OutputFormat>& formats, QWidget* parent) {
    auto* section = new QWidget(parent);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* heading = new FormatHeading(title, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), section);
    heading->setContentsMargins(12, 8, 12, 4);
    column->addWidget(heading);
    for (const OutputFormat& f : formats) {
        auto* row = new FormatListRow(f, f.id == selectedID_, section);
        row->setObjectName(QStringLiteral("formatRow"));
        // The id is captured by value, since the list that f refers to is gone by the time of a
        // click.
        connect(row, &QAbstractButton::clicked, this, [this, id = f.id] { setSelectedID(id); });
        rows_.insert(f.id, row);
        column->addWidget(row);
    }
    return section;
}

}  // namespace mb
