#pragma once

#include "llm/JobFallbackEngine.h"
#include "llm/MeetingSummaryLLMReadiness.h"
#include "core/MeetingSummary.h"
#include "llm/LLMEngineProtocol.h"
#include "notes/MeetingSummarizer.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

// Writes a session's notes with a language model. The record holds what the notes side
// needs from its caller; the summariser itself lives with the notes. Until the notes side
// has one, the notes are the transcript itself, marked as degraded to raw — never a
// failure thrown at the caller.
struct SessionSummaryService {
    std::shared_ptr<LLMEngineProtocol> llmEngine;
    std::optional<qint64> singleCallTokenLimit;
    std::function<QString(const std::optional<MeetingSummaryLLMReadiness>&)> showFallbackHint;
    JobFallbackEngine::LinkSwitched onLinkSwitch;                 // optional
    std::function<QCoro::Task<void>(MeetingSummarizer::ExtractProgress)> onExtractProgress;  // optional

    using Summarizer = std::function<QCoro::Task<MeetingSummary>(
        const SessionSummaryService& service, QString firstText, QString secondText,
        std::optional<QString> pinnedNotesLanguage, QString language, std::optional<QString> customPrompt)>;
    Summarizer summarizer = rawTranscriptSummarizer();

    QCoro::Task<MeetingSummary> summarize(QString firstText, QString secondText,
                                          std::optional<QString> pinnedNotesLanguage, QString language,
                                          std::optional<QString> customPrompt) const {
        return summarizer(*this, std::move(firstText), std::move(secondText), std::move(pinnedNotesLanguage),
                          std::move(language), std::move(customPrompt));
    }

    // The fallback every summariser ends in: the transcript (the second text) as the notes.
    static Summarizer rawTranscriptSummarizer();
};

}  // namespace mb
