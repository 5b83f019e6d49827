#include "dictation/RecordingController.h"

#include "dictation/TranscriptArtifactFilter.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

namespace mb {

// The text pass as far as this build has a language model to hand it to: the artefact
// check, the raw mode, and the raw text with its notice when no model is loaded. The model
// run itself comes with the job chain.
QCoro::Task<RecordingController::ProcessedText> RecordingController::processTranscription(
    QString rawText, bool emitsPhraseHallucinations, std::optional<bool> vadSpeechSeen) {
    const bool heavy = emitsPhraseHallucinations || vadSpeechSeen == false;
    const bool artifact =
        heavy ? TranscriptArtifactFilter::isArtifact(rawText) : TranscriptArtifactFilter::isOnlyBracketedTags(rawText);
    if (artifact) {
        Logger::transcription().info("Filtered transcript artifact (phrase filter: {}): \"{}\"", heavy,
                                     Graphemes::prefix(rawText, 80));
        co_return ProcessedText{QString(), true, std::nullopt};
    }
    const std::shared_ptr<LLMEngineProtocol> engine =
        engineProvider_.getLLMEngine ? engineProvider_.getLLMEngine() : nullptr;
    const QString text = rawText;
    const LLMMode mode = settings_.llmMode();
    const OutputFormat format = resolveDictationFormat();
    lastDictationServer.reset();
    lastDictationAttempt.reset();
    lastRoutingNotice.reset();
    if (mode == LLMMode::raw) co_return ProcessedText{text, true, format};
    if (text.isEmpty()) co_return ProcessedText{text, false, format};

    QPointer<RecordingController> self(this);
    const bool loaded = engine && (engine->isRemote() || co_await engine->isLoaded());
    if (!self) co_return ProcessedText{text, false, format};
    if (!loaded || !engine->isRemote()) {
        // No model to run the format: the spoken text goes out with the reason.
        if (status_.llmLoading()) {
            Logger::model().info("■ processTranscription: LLM still loading — returning raw text");
            const QString notice =
                QCoreApplication::translate("RecordingController", "Language model is still loading — raw text was used");
            status_.showToast(notice);
            lastDegradationReason = notice;
        } else {
            Logger::model().info("■ processTranscription: LLM not loaded (unavailable={}) — returning raw text",
                                 status_.llmUnavailable());
            if (status_.llmUnavailable()) {
                const QString message = QCoreApplication::translate(
                    "RecordingController", "Language model not loaded — output stays unprocessed");
                status_.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(), message});
                lastDegradationReason = message;
            } else {
                const QString notice = localModelNotReadyMessage(std::nullopt);
                status_.showToast(notice);
                lastDegradationReason = notice;
            }
        }
    }
    co_return ProcessedText{text, false, format};
}

}  // namespace mb
