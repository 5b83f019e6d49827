#include "dictation/RecordingController.h"

#include "dictation/EngineProvider.h"
#include "llm/LLMJobRouter.h"
#include "settings/AppSettings.h"
#include "core/CloudAccelerator.h"
#include "settings/StatusManager.h"
#include "speech/LanguageMismatchDetector.h"

#include <QPointer>

namespace mb {

namespace {

// "Text cleanup via …" for notes a command-line engine served; none for this computer.
std::optional<QString> cloudProcessingLabel(const std::optional<ServedBy>& servedBy) {
    if (!servedBy || servedBy->kind != ServedBy::Kind::provider) return std::nullopt;
    for (CloudAccelerator a : {CloudAccelerator::codex, CloudAccelerator::claudeCode})
        if (cloudAcceleratorFromProviderName(servedBy->name) == a)
            return textCleanupViaLabel(true, cloudAcceleratorProviderTitle(a));
    return textCleanupViaLabel(true, servedBy->name);
}

}  // namespace

QCoro::Task<MeetingSummary> RecordingController::runSessionSummary(
    QString firstText, QString secondText, OutputFormat format, std::optional<QString> pinnedNotesLanguage,
    std::optional<QString> language, JobFallbackEngine::LinkSwitched onLinkSwitch,
    std::function<QCoro::Task<void>(MeetingSummarizer::ExtractProgress)> onExtractProgress,
    CancellationToken cancellation) {
    const QString spoken = language.value_or(settings_.inputLanguage());

    std::shared_ptr<LLMEngineProtocol> engine;
    if (engineProvider_.getJobRouter) {
        if (auto router = engineProvider_.getJobRouter()) engine = router->engine(LLMJob::sessionNotes);
    } else if (engineProvider_.getLLMEngine) {
        engine = engineProvider_.getLLMEngine();
    }

    SessionSummaryService service;
    service.llmEngine = engine;
    service.singleCallTokenLimit = singleCallTokenLimit();
    QPointer<RecordingController> self(this);
    service.showFallbackHint = [self](const std::optional<MeetingSummaryLLMReadiness>& readiness) {
        if (!self) return QString();
        const QString message = self->localModelNotReadyMessage(readiness);
        self->status().showToast(message);
        return message;
    };
    service.onLinkSwitch = std::move(onLinkSwitch);
    service.onExtractProgress = std::move(onExtractProgress);

    const std::optional<QString> customPrompt =
        format.prompt.isEmpty() ? std::nullopt : std::optional<QString>(format.prompt);
    MeetingSummary result =
        co_await service.summarize(firstText, secondText, pinnedNotesLanguage, spoken, customPrompt, cancellation);

    result.cloudProcessingLabel = cloudProcessingLabel(result.servedBy);
    std::optional<QString> notesLanguage = LanguageMismatchDetector::mismatchedLanguage(secondText, spoken);
    if (!notesLanguage) notesLanguage = spoken;
    if (!result.degradedToRaw && pinnedNotesLanguage) notesLanguage = pinnedNotesLanguage;
    result.notesLanguage = notesLanguage;
    co_return result;
}

}  // namespace mb
