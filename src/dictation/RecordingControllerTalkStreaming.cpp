/*
 * Feeds the live text shown during a dictation. A loop wakes at a fixed period, takes the samples
 * recorded so far and, once enough of them are new, has the speech engine transcribe them in a
 * pass raced against a time-out. The leading segments of a long enough pass are appended to the
 * shared stream state and move its confirmed end forward; the tail is only displayed and may read
 * differently next time. The loop stops on cancellation, when the status leaves recording, or when
 * the stream's generation changes. After either suspension it must check that the controller still
 * exists before touching members.
 */
#include "dictation/RecordingController.h"

#include "audio/AudioRecorderControlling.h"
#include "cleanup/TranscriptArtifactFilter.h"
#include "platform/async/TaskRace.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QThread>

namespace mb {

namespace {

const Logger& log() { return Logger::transcription(); }

QString seconds1(double s) { return QString::number(s, 'f', 1); }

}  // namespace

QString RecordingController::joinedText(const std::vector<TranscribedSegment>& segments) {
    QStringList texts;
    for (const TranscribedSegment& s : segments) texts << s.text;
    return texts.join(u' ').trimmed();
}

// A time-out and a cancellation both surface as CancellationError, so the caller has to look at
// its own token to tell them apart.
QCoro::Task<std::vector<TranscribedSegment>> RecordingController::runStreamingPass(
    std::shared_ptr<TranscriptionEngineProtocol> engine, std::vector<float> samples, std::optional<QString> language,
    float startTime, CancellationToken cancellation) {
    using Segments = std::vector<TranscribedSegment>;
    std::vector<float> startTimes;
    // A confirmed end of zero leaves the list empty, so the first pass gives the engine no start
    // time at all.
    if (startTime > 0) startTimes.push_back(startTime);
    std::function<QCoro::Task<Segments>(CancellationToken)> transcription =
        [engine, samples = std::move(samples), language, startTimes](CancellationToken token) -> QCoro::Task<Segments> {
        return engine->transcribe(samples, language, startTimes, std::move(token));
    };
    AsyncClock clock = this->clock;
    // The sleeper fails in both cases: the time-out, or the loop's own cancellation.
    std::function<QCoro::Task<Segments>(CancellationToken)> sleeper = [clock](CancellationToken token) -> QCoro::Task<Segments> {
        // The clock and token are passed as parameters because a coroutine copies those into its
        // frame, while lambda captures stay in the closure, which may be gone when the sleep
        // resumes.
        return [](AsyncClock c, CancellationToken t) -> QCoro::Task<Segments> {
            co_await c.sleepUntil(c.now() + streamingPassTimeout, t);
            throw CancellationError();
        }(clock, std::move(token));
    };
    co_return co_await raceFirst<Segments>(std::move(transcription), std::move(sleeper), cancellation);
}

QCoro::Task<void> RecordingController::streamingLoop(CancellationToken cancellation) {
    const bool onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    log().debug("🔄 streamingLoop: STARTED on thread={}", pub(QString::fromLatin1(onMain ? "MAIN" : "background")));
    // Remembered once: when the number in the shared state differs later, that state belongs to
    // another dictation and this loop may no longer write to it.
    const quint64 generation = talk_.stream().generation;
    const QString inputLanguage = settings_.inputLanguage();
    const std::optional<QString> language =
        inputLanguage.isEmpty() ? std::nullopt : std::optional<QString>(inputLanguage);
    const std::shared_ptr<TranscriptionEngineProtocol> engine =
        engineProvider_.getTranscriptionEngine ? engineProvider_.getTranscriptionEngine() : nullptr;
    qint64 iteration = 0;
    if (cancellation.isCancelled() || !engine) {
        log().debug("🔄 streamingLoop: ENDED");
        co_return;
    }

    QPointer<RecordingController> self(this);
    TalkStreamState& talkStream = talk_.stream();  // lives as long as the controller
    while (true) {
        // The local copy keeps the sleep independent of the controller, which may be destroyed
        // before it ends.
        AsyncClock clock = this->clock;
        co_await clock.sleepUntil(clock.now() + streamingWakePeriod, cancellation);  // a cut sleep is fine
        if (!self) co_return;
        ++iteration;
        // Checked ahead of the status, because a newer dictation also shows as recording and the
        // status alone would let this old loop run on.
        if (talkStream.generation != generation) {
            log().debug("🔄 streamingLoop: superseded by a newer dictation — exiting");
            log().debug("🔄 streamingLoop: ENDED");
            co_return;
        }
        if (cancellation.isCancelled() || !status_.status().is(AppStatus::Case::recording)) {
            log().debug("🔄 streamingLoop: exiting at iteration {} (cancelled={}, status={})", iteration,
                        cancellation.isCancelled(), pub(statusLogText(status_.status())));
            log().debug("🔄 streamingLoop: ENDED");
            co_return;
        }
        if (talkStream.isTranscribing) {
            if (iteration % 10 == 0) log().debug("🔄 streamingLoop: still busy (iteration {})", iteration);
        } else {
            std::vector<float> samples = recorder_->currentSamples();
            // At 16000 samples a second, for example, a confirmed end of 2.5 s gives a start of
            // 40000, and 56000 samples leave 16000 fresh. The signed type lets the difference go
            // below zero without wrapping.
            const qint64 start = qint64(talkStream.lastConfirmedEnd * float(sampleRate));
            const qint64 fresh = qint64(samples.size()) - start;
            if (fresh >= streamingMinimumNewSamples) {
                log().debug("🔄 streamingLoop: {} new samples ({}s) — calling transcribeStreaming...", fresh,
                            pub(seconds1(double(fresh) / sampleRate)));
                talkStream.isTranscribing = true;
                const QDateTime passStart = wallClock();
                // Taken before the samples are moved into the pass; the clamp below still needs
                // the length of exactly this snapshot.
                const qint64 sampleCount = qint64(samples.size());
                std::optional<std::vector<TranscribedSegment>> segments;
                std::exception_ptr failure;
                try {
                    segments = co_await runStreamingPass(engine, std::move(samples), language,
                                                         talkStream.lastConfirmedEnd, cancellation);
                } catch (...) {
                    // The error is kept for later so that the lifetime and generation checks run
                    // first, for failed and successful passes alike.
                    failure = std::current_exception();
                }
                if (!self) co_return;
                const QString elapsed = seconds1(double(passStart.msecsTo(wallClock())) / 1000.0);
                if (talkStream.generation != generation) {
                    log().debug("🔄 streamingLoop: superseded during a pass ({}s) — exiting without writing",
                                pub(elapsed));
                    log().debug("🔄 streamingLoop: ENDED");
                    co_return;
                }
                // A failed pass changes neither the confirmed segments nor the confirmed end, so
                // the next pass starts from the same point with more audio.
                if (failure) {
                    try {
                        std::rethrow_exception(failure);
                    } catch (const CancellationError&) {
                        if (cancellation.isCancelled()) {
                            log().debug("🔄 streamingLoop: cancelled after {}s", pub(elapsed));
                        } else {
                            log().error("🔄 streamingLoop: TIMED OUT after {}s", pub(elapsed));
                            status_.appendBackendLog(
                                QStringLiteral("[Streaming] Transcription timed out (30s) — skipping chunk."));
                        }
                    } catch (const std::exception& e) {
                        const QString what = QString::fromUtf8(e.what());
                        log().error("🔄 streamingLoop: error — {}", pub(what));
                        status_.appendBackendLog(QStringLiteral("[Streaming] Non-fatal error: ") + what);
                    } catch (...) {
                        log().error("🔄 streamingLoop: error — {}", pub(QStringLiteral("unknown error")));
                        status_.appendBackendLog(QStringLiteral("[Streaming] Non-fatal error: unknown error"));
                    }
                } else {
                    const std::vector<TranscribedSegment>& pass = *segments;
                    const qint64 n = qint64(pass.size());
                    log().debug("🔄 streamingLoop: transcription done in {}s — {} segments", pub(elapsed), n);
                    // The minimum must be larger than the tentative count, or the prefix would be
                    // empty and prefix.back() invalid. With two tentative segments, for example, a
                    // pass of five confirms three.
                    if (n >= streamingMinimumSegments) {
                        const std::vector<TranscribedSegment> prefix(pass.begin(),
                                                                     pass.end() - streamingTentativeSegments);
                        // Needs the old confirmed end, so it runs before that value moves;
                        // otherwise segments already confirmed could be appended twice.
                        const auto kept =
                            TranscriptArtifactFilter::dropOverlappingSegments(prefix, talkStream.lastConfirmedEnd);
                        talkStream.confirmedSegments.insert(talkStream.confirmedSegments.end(), kept.begin(),
                                                            kept.end());
                        const float end = prefix.back().end;
                        const float audio = float(sampleCount) / float(sampleRate);
                        // With 12 s of audio, an end of 29.5 s becomes 12 s. Unclamped, the next
                        // start would lie beyond the samples, and no pass would run until the
                        // recording had caught up.
                        const float clamped = std::max(0.0f, std::min(end, audio));
                        if (end > clamped)
                            log().error("Clamped hallucinated timestamp {}s -> {}s (audio: {}s)", double(end),
                                        double(clamped), double(audio));
                        talkStream.lastConfirmedEnd = clamped;
                    }
                    const QString confirmedText = joinedText(talkStream.confirmedSegments);
                    // The min keeps the iterator inside the vector when a pass has fewer segments
                    // than the tentative count; an empty pass gives an empty tail.
                    const std::vector<TranscribedSegment> tail(
                        pass.end() - std::min<qint64>(n, streamingTentativeSegments), pass.end());
                    const QString tailText = joinedText(tail);
                    QStringList parts;
                    if (!confirmedText.isEmpty()) parts << confirmedText;
                    if (!tailText.isEmpty()) parts << tailText;
                    status_.setLiveTranscriptionText(parts.join(u' ').trimmed());
                }
                talkStream.isTranscribing = false;
            }
        }
        // Ends the loop at once when the cancellation came during a pass, instead of after one
        // more sleep.
        if (cancellation.isCancelled()) {
            log().debug("🔄 streamingLoop: ENDED");
            co_return;
        }
    }
}

}  // namespace mb
