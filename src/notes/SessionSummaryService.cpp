#include "notes/SessionSummaryService.h"

#include <QCoreApplication>

namespace mb {

SessionSummaryService::Summarizer SessionSummaryService::rawTranscriptSummarizer() {
    return [](const SessionSummaryService&, QString, QString secondText, std::optional<QString>, QString,
              std::optional<QString>) -> QCoro::Task<MeetingSummary> {
        MeetingSummary s;
        s.summary = std::move(secondText);
        s.degradedToRaw = true;
        s.failureReason = QCoreApplication::translate("SessionSummaryService",
                                                      "Session notes are not available yet — showing the transcript.");
        co_return s;
    };
}

}  // namespace mb
