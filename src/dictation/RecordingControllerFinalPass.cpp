/*
 * Runs the last transcription after a recording stops and turns its segments into the text that is
 * delivered. runTalkFinalPass chooses the work: a fresh pass over the whole recording for an
 * engine that transcribes from the start, otherwise a pass from the last confirmed end, if enough
 * samples follow it. transcribeFinalPass races the engine against the clock and answers a timeout
 * or a cancel with no segments, so the confirmed streaming segments then supply the text. The
 * joined text is cleaned, checked against the set language and handed to processTranscription,
 * whose answer is returned together with the timeout and mismatch findings.
 */
#include "dictation/RecordingController.h"

#include "cleanup/TranscriptRepetitionFilters.h"
#include "cleanup/TranscriptArtifactFilter.h"
#include "platform/async/TaskRace.h"
#include "platform/log/Logger.h"
#include "platform/regex/IcuRegex.h"
#include "platform/text/Graphemes.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

QString seconds1(double s) { return QString::number(s, 'f', 1); }

// Thrown by the final pass's sleeper once the limit has passed.
struct FinalPassTimeout : std::exception {
    const char* what() const noexcept override { return "final pass timed out"; }
};

}  // namespace

// A timeout and a cancel both come back as an empty segment list, and only the timeout sets
// timedOut. Other exceptions are not caught here and reach the caller.
QCoro::Task<RecordingController::FinalPassSegments> RecordingController::transcribeFinalPass(
    std::shared_ptr<TranscriptionEngineProtocol> engine, std::vector<float> samples, QString language, float startTime,
    QDateTime stopStart) {
    using Segments = std::vector<TranscribedSegment>;
    log().debug("■ stopRecording: calling final transcribeStreaming (15s timeout)...");
    const QDateTime callStart = wallClock();
    // A start time of 0 sends an empty list, not a list holding 0; 12.5 sends the single entry
    // 12.5.
    std::vector<float> startTimes;
    if (startTime > 0) startTimes.push_back(startTime);
    const std::optional<QString> spoken = language.isEmpty() ? std::nullopt : std::optional<QString>(language);
    std::function<QCoro::Task<Segments>(CancellationToken)> transcription =
        [engine, samples = std::move(samples), spoken, startTimes](CancellationToken token) {
            return engine->transcribe(samples, spoken, startTimes, std::move(token));
        };
    AsyncClock clock = this->clock;
    std::function<QCoro::Task<Segments>(CancellationToken)> sleeper = [clock](CancellationToken token) {
        // Clock and token are parameters, not captures: parameters are copied into the coroutine
        // frame, while captures would die with this temporary lambda before the sleep resumes.
        return [](AsyncClock c, CancellationToken t) -> QCoro::Task<Segments> {
            // Both ways out throw, so the sleeper can end the race but can never supply segments.
            const bool elapsed = co_await c.sleepUntil(c.now() + finalPassTimeout, t);
            if (!elapsed) throw CancellationError();
            throw FinalPassTimeout();
        }(clock, std::move(token));
    };

    QPointer<RecordingController> self(this);
    FinalPassSegments outcome;
    try {
        outcome.segments = co_await raceFirst<Segments>(std::move(transcription), std::move(sleeper));
    } catch (const FinalPassTimeout&) {
        // Falls through instead of returning, so the elapsed time and the backend log entry below
        // are still written.
        outcome.timedOut = true;
    } catch (const CancellationError&) {
        log().error("■ stopRecording: final transcription cancelled — using streaming data only");
        log().debug("■ stopRecording: final transcription done in {}s — {} segments +{}ms",
                    pub(seconds1(double(callStart.msecsTo(wallClock())) / 1000.0)), 0, msSince(stopStart));
        co_return outcome;
    }
    const QString elapsed = seconds1(double(callStart.msecsTo(wallClock())) / 1000.0);
    if (outcome.timedOut) {
        log().error("■ stopRecording: final transcription TIMED OUT after {}s", pub(elapsed));
        if (self) status_.appendBackendLog(QStringLiteral("Final transcription timed out — using streaming data only."));
    }
    log().debug("■ stopRecording: final transcription done in {}s — {} segments +{}ms", pub(elapsed),
                qint64(outcome.segments.size()), msSince(stopStart));
    co_return outcome;
}

QCoro::Task<RecordingController::FinalPassResult> RecordingController::runTalkFinalPass(
    std::shared_ptr<TranscriptionEngineProtocol> engine, std::vector<float> samples,
    std::vector<TranscribedSegment> confirmed, QString language, std::optional<bool> vadSpeechSeen,
    float lastConfirmedEnd, QDateTime stopStart) {
    QPointer<RecordingController> self(this);
    std::vector<TranscribedSegment> segments;
    bool timedOut = false;
    if (engine->transcribesFromStart()) {
        // The result of a pass from 0 covers the whole recording, so it replaces the confirmed
        // segments instead of being added to them.
        FinalPassSegments full = co_await transcribeFinalPass(engine, std::move(samples), language, 0, stopStart);
        timedOut = full.timedOut;
        if (!full.segments.empty()) {
            segments = std::move(full.segments);
        } else if (!confirmed.empty()) {
            log().error("■ stopRecording: clean full pass empty — falling back to streaming text");
            segments = confirmed;
        }
    } else {
        // Seconds become a sample index: at 16000 samples a second, 2.5 s is 40000. The tail is
        // transcribed only if more than minimumTailSamples follow that index; exactly that many
        // are skipped.
        const qint64 tailStart = qint64(lastConfirmedEnd * float(sampleRate));
        segments = confirmed;
        if (tailStart + minimumTailSamples < qint64(samples.size())) {
            FinalPassSegments tail =
                co_await transcribeFinalPass(engine, std::move(samples), language, lastConfirmedEnd, stopStart);
            timedOut = tail.timedOut;
            // After a timeout or a cancel the tail is empty, and the confirmed segments stand
            // alone.
            segments.insert(segments.end(), tail.segments.begin(), tail.segments.end());
        }
        const std::size_t before = segments.size();
        segments = TranscriptArtifactFilter::dropTrailingOutroSegment(segments);
        if (segments.size() < before) Logger::transcription().info("dropped trailing outro segment");
    }
    // The controller may have been destroyed during the awaits above, and status_ is used below.
    if (!self) co_return FinalPassResult{};

    // One space between segments, none before punctuation.
    static const IcuRegex spaceBeforePunctuation = *IcuRegex::compile(u"\\s+([.,!?;:])");
    QString rawText = removeRepeatedPhrases(joinedText(segments));
    // The captured mark is put back without the whitespace before it: "Yes , please" becomes "Yes,
    // please".
    rawText = spaceBeforePunctuation.replaceAll(rawText, u"$1", false);

    // A mismatch does not stop the dictation: it raises the banner, and the text is still
    // processed and returned.
    const std::optional<DictationMismatch> mismatch =
        LanguageMismatchDetector::checkDictation(rawText, segments, language);
    if (mismatch) {
        Logger::transcription().error("Language mismatch: expected={}, detected={}", pub(language),
                                      pub(mismatch->detected));
        status_.setActionBanner(ActionBanner{
            ActionBanner::Kind::languageMismatch(mismatch->detected),
            QCoreApplication::translate("RecordingController", "Speech detected as %1, but set to %2")
                .arg(AppSettings::languageDisplayName(mismatch->detected),
                     AppSettings::languageDisplayName(language))});
    }

    log().debug("■ stopRecording: rawText=\"{}\" — calling processTranscription... +{}ms",
                Graphemes::prefix(rawText, 100), msSince(stopStart));
    ProcessedText processed = co_await processTranscription(rawText, engine->emitsPhraseHallucinations(), vadSpeechSeen);
    if (!self) co_return FinalPassResult{};
    log().debug("■ stopRecording: processedText=\"{}\" llmApplied={} +{}ms", Graphemes::prefix(processed.text, 100),
                processed.llmApplied, msSince(stopStart));
    // rawText is the text after repeat removal and spacing, not the engine's exact output. After a
    // timeout it is still filled from the confirmed segments, so timedOut does not mean empty
    // text.
    co_return FinalPassResult{processed.text,      rawText, processed.llmApplied, processed.format, timedOut,
                              std::move(processed.facts), mismatch};
}

}  // namespace mb
