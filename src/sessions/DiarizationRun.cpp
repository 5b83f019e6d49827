#include "sessions/DiarizationRun.h"

#include "platform/log/Logger.h"
#include "sessions/SpeakerAttribution.h"

#include <QStringList>

#include <exception>

namespace mb::DiarizationRun {

namespace {

QString twoDecimals(std::chrono::steady_clock::duration d) {
    return QString::number(std::chrono::duration<double>(d).count(), 'f', 2);
}

std::optional<DiarizationSkipReason> skipReason(DiarizationProviding& diarizer, const Inputs& inputs,
                                                double& availableMB) {
    if (!inputs.enabled) return DiarizationSkipReason::disabledByUser;
    availableMB = inputs.availableMB ? inputs.availableMB() : 0;
    if (!diarizer.isModelAvailable()) return DiarizationSkipReason::modelUnavailable;
    if (availableMB < minimumAvailableMB) return DiarizationSkipReason::insufficientMemory;
    return std::nullopt;
}

DiarizationRunResult failed(const QString& error) {
    Logger::model().error("🎙 Diarization failed (non-fatal), continuing without speaker labels: {}",
                          pubRedacted(error));
    return {{}, std::nullopt, DiarizationOutcome::failed()};
}

}  // namespace

void logSkip(DiarizationSkipReason reason, double availableMB) {
    switch (reason) {
    case DiarizationSkipReason::modelUnavailable:
        Logger::model().error("🎙 Diarization skipped — speaker diarization model unavailable");
        break;
    case DiarizationSkipReason::disabledByUser:
        Logger::model().info("🎙 Diarization skipped — turned off in Settings");
        break;
    case DiarizationSkipReason::insufficientMemory:
        Logger::model().error("🎙 Diarization skipped — only {} MB available (< {})",
                              quint64(std::max(0.0, availableMB)), quint64(minimumAvailableMB));
        break;
    }
}

DiarizationRunResult presentationVerdict(const QList<SpeakerSegment>& spans) {
    if (spans.isEmpty()) return {};
    if (SpeakerAttribution::distinctSpeakerCount(spans) < 2) return {{}, std::nullopt, DiarizationOutcome::noDistinctSpeakers()};
    QStringList lines;
    for (const SpeakerSegment& s : spans) lines << s.speakerId + QStringLiteral(": ") + s.text;
    const QString transcript = lines.join(QLatin1Char('\n'));
    return {spans, transcript.isEmpty() ? std::nullopt : std::optional<QString>(transcript), std::nullopt};
}

QCoro::Task<DiarizationRunResult> run(DiarizationProviding& diarizer, Inputs inputs) {
    double availableMB = 0;
    if (const auto reason = skipReason(diarizer, inputs, availableMB)) {
        logSkip(*reason, availableMB);
        co_return DiarizationRunResult{{}, std::nullopt, DiarizationOutcome::skipped(*reason)};
    }

    QList<DiarizedTurn> turns;
    const auto prepareStart = inputs.now();
    auto diarizeStart = prepareStart;
    // A co_await may not sit in a catch block, so the error is carried out of it.
    std::optional<QString> error;
    try {
        co_await diarizer.prepareModels();
        diarizeStart = inputs.now();
        turns = co_await diarizer.diarize(inputs.sampleCount, inputs.readSpill);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    if (error) co_return failed(*error);
    Logger::transcription().notice("⏱ diarization prepare={}s run={}s", pub(twoDecimals(diarizeStart - prepareStart)),
                                   pub(twoDecimals(inputs.now() - diarizeStart)));

    std::vector<TranscribedSegment> timed;
    if (inputs.finalTimedSegments) timed = co_await inputs.finalTimedSegments();
    const QList<TranscribedSegment> segments(timed.begin(), timed.end());
    const QList<SpeakerSegment> spans = SpeakerAttribution::attribute(segments, turns);
    DiarizationRunResult result = presentationVerdict(spans);
    Logger::transcription().info(
        "🎙 Attribution input/output: {} transcript segments, {} turns → {} attributed spans, {} distinct speakers",
        int64_t(segments.size()), int64_t(turns.size()), int64_t(spans.size()),
        SpeakerAttribution::distinctSpeakerCount(spans));
    Logger::transcription().info("🎙 Presentation verdict: kept {} spans, outcome {}",
                                 int64_t(result.speakerSegments.size()),
                                 pub(result.diarizationOutcome ? result.diarizationOutcome->caseName()
                                                               : QStringLiteral("none")));
    co_return result;
}

}  // namespace mb::DiarizationRun
