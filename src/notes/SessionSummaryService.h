#pragma once

#include "core/MeetingSummary.h"
#include "llm/JobFallbackEngine.h"
#include "llm/LLMEngineProtocol.h"
#include "llm/MeetingSummaryLLMReadiness.h"
#include "notes/MeetingSummarizer.h"
#include "platform/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace mb {

// One summary of a finished session: runs a fresh summariser over the engine it is given,
// records which provider served, and turns every way in which no notes come back (empty,
// failed, cancelled) into the raw transcript with its reason. Never fails.
// Single-thread: summarize is called on the main thread and continues there; the engine
// chain and the summariser may call the callbacks from their own threads.
struct SessionSummaryService {
    using FallbackHint = std::function<QString(const std::optional<MeetingSummaryLLMReadiness>&)>;

    std::shared_ptr<LLMEngineProtocol> llmEngine;
    std::optional<qint64> singleCallTokenLimit;
    // The reason stored with a fallback; always asked without a readiness.
    FallbackHint showFallbackHint;
    // Told when the chain moves from one link to the next (provider names; none for this
    // computer). Optional; must be safe on any thread.
    JobFallbackEngine::LinkSwitched onLinkSwitch;
    // Progress of the structured extraction. Optional; must be safe on any thread.
    MeetingSummarizer::ExtractProgressCallback onExtractProgress;

    static constexpr std::chrono::seconds callTimeout{60};
    static constexpr std::chrono::seconds onDeviceSingleCallTimeout{240};
    static constexpr std::chrono::seconds extractCallTimeout{180};

    // The notes of the transcript; every fallback shows rawTranscript. The token stands in
    // for cancelling the task that awaits this.
    QCoro::Task<MeetingSummary> summarize(QString transcript, QString rawTranscript,
                                          std::optional<QString> notesLanguage, std::optional<QString> spokenLanguage,
                                          std::optional<QString> prompt, CancellationToken cancellation = {}) const;

    // No notes came back: summary, notes and action items all empty. The summary is not
    // trimmed (spaces are something the model wrote) and one action item alone counts.
    static bool holdsNoNotes(const MeetingSummary& summary);

    // The notices the chain sent during one run. Thread-safe.
    class Notices {
    public:
        void append(const QString& notice);
        std::optional<QString> last() const;

    private:
        mutable std::mutex mutex_;
        QStringList notices_;
    };

    // The engine one run uses: for a chain a copy whose notify also collects into notices,
    // whose remote-failure record is new and whose link switches also reach onLinkSwitch;
    // any other engine unchanged.
    static std::shared_ptr<LLMEngineProtocol> prepareEngine(const std::shared_ptr<LLMEngineProtocol>& engine,
                                                            const std::shared_ptr<Notices>& notices,
                                                            const JobFallbackEngine::LinkSwitched& onLinkSwitch);
};

}  // namespace mb
