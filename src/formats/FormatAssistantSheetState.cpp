/*
 * Drives the assistant sheet from the answers to a saved format. A change of the answers puts a
 * fresh template in place at once and starts refine(), which may replace it later; runTryOut()
 * starts a test of the current prompt in the same way, and saveFormat() hands the result to
 * FormatLibrary. Both coroutines can outlast the call that starts them and even this object, so
 * each carries its own token, a generation number and a share of alive_, and checks alive_ after a
 * wait before it touches members.
 */
#include "formats/FormatAssistantSheetState.h"

#include "formats/FormatLibrary.h"
#include "formats/FormatPromptComposer.h"

#include <QCoreApplication>
#include <QUuid>

namespace mb {

FormatAssistantSheetState::FormatAssistantSheetState(FormatLibrary& library, FormatAssistantGenerator generator,
                                                     EngineProvider tryOutEngineProvider,
                                                     std::function<void(const OutputFormat&)> onSaved,
                                                     std::function<void()> onCancel, QObject* parent)
    : QObject(parent),
      library_(library),
      generator_(std::move(generator)),
      tryOutEngineProvider_(std::move(tryOutEngineProvider)),
      onSaved_(std::move(onSaved)),
      onCancel_(std::move(onCancel)) {
    // Upper case without braces, the same form FormatLibrary uses for the ids it creates.
    newID = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); };
}

// The flag is cleared before the tasks are cancelled, so a coroutine that resumes from here on
// finds the object gone. It reads the flag through its own shared pointer, which outlives the
// members.
FormatAssistantSheetState::~FormatAssistantSheetState() {
    *alive_ = false;
    cancelTasks();
}

QString FormatAssistantSheetState::stepTitle() const {
    switch (step_) {
    case 1: return tr("What is it for?");
    case 2: return tr("For whom, and in which tone?");
    case 3: return tr("Which shape?");
    case 4: return tr("How long?");
    case 5: return tr("An example \u2014 optional");
    default: return tr("Name and icon");
    }
}

QString FormatAssistantSheetState::currentPrompt() const { return isEditingPrompt_ ? editedPrompt_ : result_.prompt; }

bool FormatAssistantSheetState::canSave() const {
    // Spaces and tabs only: a name of them is blank.
    for (const QChar c : nameDraft_)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return true;
    return false;
}

// Blocks a second run while one is in flight and a run with nothing to send.
bool FormatAssistantSheetState::canTry() const { return !isTrying_ && !currentPrompt().isEmpty(); }

QString FormatAssistantSheetState::tryOutSample() {
    return tr("So, um, we talked to the customer yesterday about the new offer. They want the delivery by the end of "
              "the month, and, uh, the price should stay the same. I'll, like, send the revised quote tomorrow and "
              "call them on Friday.");
}

QString FormatAssistantSheetState::symbolFor(FormatPurpose purpose) {
    // These names should also be entries of FormatIconCatalog, which supplies their localised
    // labels.
    switch (purpose) {
    case FormatPurpose::email: return QStringLiteral("envelope");
    case FormatPurpose::note: return QStringLiteral("doc.text");
    case FormatPurpose::tasks: return QStringLiteral("checklist");
    case FormatPurpose::summary: return QStringLiteral("text.bubble");
    case FormatPurpose::minutes: return QStringLiteral("person.3");
    case FormatPurpose::message: return QStringLiteral("message");
    case FormatPurpose::custom: return QStringLiteral("star");
    }
    return QStringLiteral("star");
}

void FormatAssistantSheetState::setAnswers(const FormatAssistantAnswers& answers) {
    // Equal answers must not pass: a refresh would throw away a finished refinement and start
    // another.
    if (answers == answers_) return;
    answers_ = answers;
    refreshPrompt();
}

void FormatAssistantSheetState::setExampleExpanded(bool expanded) {
    if (expanded == exampleExpanded_) return;
    exampleExpanded_ = expanded;
    Q_EMIT changed();
}

void FormatAssistantSheetState::setNameDraft(const QString& name) {
    if (name == nameDraft_) return;
    nameDraft_ = name;
    Q_EMIT changed();
}

void FormatAssistantSheetState::setSymbolDraft(const QString& symbol) {
    if (symbol == symbolDraft_) return;
    symbolDraft_ = symbol;
    Q_EMIT changed();
}

void FormatAssistantSheetState::setEditedPrompt(const QString& prompt) {
    if (prompt == editedPrompt_) return;
    editedPrompt_ = prompt;
    Q_EMIT changed();
}

void FormatAssistantSheetState::setEditingPrompt(bool on) {
    if (on == isEditingPrompt_) return;
    // Switching on starts from the generated prompt each time, so edits from an earlier round are
    // replaced. Switching off keeps the edited text but currentPrompt() no longer uses it.
    if (on) editedPrompt_ = result_.prompt;
    isEditingPrompt_ = on;
    Q_EMIT changed();
}

void FormatAssistantSheetState::refreshPrompt() {
    // The generation moves on before the old task is cancelled, so that task finds itself
    // superseded and leaves the state alone.
    const quint64 generation = ++refineGeneration_;
    if (refineTask_) refineTask_->cancel();
    result_ = FormatAssistantPromptResult::makeTemplate(FormatPromptComposer::composeRewritePrompt(answers_));
    // Until goNext() leaves step 5, the name and icon follow the answers; afterwards a refresh
    // leaves them alone.
    if (!nameTouched_) {
        nameDraft_ = FormatPromptComposer::defaultName(answers_);
        symbolDraft_ = symbolFor(answers_.purpose);
    }
    isRefining_ = true;
    CancellationToken token;
    // This copy is the handle by which a later refresh or cancelTasks() ends the task.
    refineTask_ = token;
    Q_EMIT changed();
    // The returned task is not awaited: a QCoro task starts at once and runs on after its handle
    // is dropped. Everything it needs is passed by value.
    refine(answers_, generator_, token, generation);
}

QCoro::Task<void> FormatAssistantSheetState::refine(FormatAssistantAnswers snapshot,
                                                    FormatAssistantGenerator generator, CancellationToken token,
                                                    quint64 generation) {
    const std::shared_ptr<bool> alive = alive_;
    const AsyncClock sleepClock = clock;
    // The pause gathers quick changes. With changes at 0, 100 and 200 ms, the first two tasks are
    // cancelled during their pause and only the third calls the generator, at about 600 ms.
    co_await sleepClock.sleepUntil(sleepClock.now() + refinementPause, token);
    if (!*alive) co_return;
    // A cancelled task that is still the current one ends the badge's "Refining…"; a
    // superseded one touches nothing, since a newer refresh owns the prompt.
    const auto endCancelled = [&] {
        if (generation != refineGeneration_) return;
        isRefining_ = false;
        Q_EMIT changed();
    };
    // Checked before the generator runs, so a task cancelled during the pause costs no model call.
    if (token.isCancelled()) {
        endCancelled();
        co_return;
    }
    const FormatAssistantPromptResult generated = co_await generator.generate(snapshot, token);
    if (!*alive) co_return;
    // A result for other answers than the present ones is dropped, even if its token was not
    // cancelled.
    if (token.isCancelled() || answers_ != snapshot) {
        if (token.isCancelled()) endCancelled();
        co_return;
    }
    if (generation != refineGeneration_) co_return;
    isRefining_ = false;
    // refreshPrompt() has already put the template in place, so an unrefined result needs no
    // assignment.
    if (generated.isRefined()) result_ = generated;
    Q_EMIT changed();
}

void FormatAssistantSheetState::suggestNameAndSymbol() {
    nameDraft_ = FormatPromptComposer::defaultName(answers_);
    symbolDraft_ = symbolFor(answers_.purpose);
    Q_EMIT changed();
}

void FormatAssistantSheetState::goBack() {
    // Step 1 is the lowest; going back from it stays there.
    step_ = std::max(step_ - 1, 1);
    Q_EMIT changed();
}

void FormatAssistantSheetState::goNext() {
    // Leaving step 5 opens the name page: it gets a suggestion from the final answers, and
    // nameTouched_ then stops refreshPrompt() from overwriting what is typed there.
    if (step_ == 5) {
        nameDraft_ = FormatPromptComposer::defaultName(answers_);
        symbolDraft_ = symbolFor(answers_.purpose);
        nameTouched_ = true;
    }
    step_ += 1;
    Q_EMIT changed();
}

void FormatAssistantSheetState::runTryOut() {
    // The new number is taken before the old run is cancelled, so a late answer of that run cannot
    // reach the output box.
    const quint64 generation = ++tryGeneration_;
    if (tryTask_) tryTask_->cancel();
    tryTask_.reset();
    tryOutput_.clear();
    const EnginePtr engine = tryOutEngineProvider_ ? tryOutEngineProvider_() : nullptr;
    if (!engine) {
        tryOutput_ = tr("No local model available right now \u2014 the format is saved anyway.");
        Q_EMIT changed();
        return;
    }
    isTrying_ = true;
    CancellationToken token;
    tryTask_ = token;
    Q_EMIT changed();
    // The prompt is copied here; edits made during the run do not affect it.
    tryOut(engine, currentPrompt(), token, generation);
}

QCoro::Task<void> FormatAssistantSheetState::tryOut(EnginePtr engine, QString prompt, CancellationToken token,
                                                    quint64 generation) {
    // Taken before the first wait. After it, the flag is tested ahead of tryGeneration_, because
    // that member may be gone.
    const std::shared_ptr<bool> alive = alive_;
    std::optional<QString> output;
    try {
        const QList<StyleExample> noExamples;
        const QList<DictionaryTerm> noTerms;
        const QString text =
            co_await engine->process(tryOutSample(), LLMMode::cleanup, prompt, std::nullopt, noExamples, noTerms, token);
        // A run cancelled without an exception leaves the output as runTryOut() cleared it. A
        // CancellationError sets it to empty text, so both ways end with an empty box and no error
        // message.
        output = token.isCancelled() ? std::nullopt : std::optional<QString>(text.trimmed());
    } catch (const CancellationError&) {
        output = QString();
    } catch (...) {
        output = tr("The test run did not work \u2014 the format is saved anyway.");
    }
    // A newer run owns the output box.
    if (!*alive || generation != tryGeneration_) co_return;
    if (output) tryOutput_ = *output;
    isTrying_ = false;
    Q_EMIT changed();
}

void FormatAssistantSheetState::cancelTryOut() {
    // Only asks the run to end; isTrying_ stays set until tryOut() resumes and clears it.
    if (tryTask_) tryTask_->cancel();
}

void FormatAssistantSheetState::cancelRefinement() {
    if (refineTask_) refineTask_->cancel();
}

void FormatAssistantSheetState::cancelTasks() {
    cancelRefinement();
    cancelTryOut();
}

void FormatAssistantSheetState::saveFormat() {
    // Saving does not wait for a refinement: if one is still running, the prompt shown now is what
    // gets saved.
    cancelTasks();
    OutputFormat format;
    format.id = newID();
    format.name = nameDraft_.trimmed();
    format.symbolName = symbolDraft_;
    format.prompt = currentPrompt();
    // Minutes need the meeting engine, which FormatLibrary also uses to remember a format as the
    // last one for sessions. The other purposes share the clean engine.
    format.engine = answers_.purpose == FormatPurpose::minutes ? Format::meeting : Format::clean;
    format.outputLanguageOverride = std::nullopt;
    format.isBuiltIn = false;
    format.createdAt = now();
    // The write result is not awaited: onSaved_ runs as soon as the library has the format in its
    // list, possibly before the file is written.
    library_.addUserFormat(format);
    if (onSaved_) onSaved_(format);
}

void FormatAssistantSheetState::cancelAssistant() {
    cancelTasks();
    if (onCancel_) onCancel_();
}

}  // namespace mb
