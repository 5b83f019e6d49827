#include "audio/ChunkedTranscriptionScheduler.h"

#include "audio/MeetingAudioBuffer.h"
#include "audio/PauseFinder.h"
#include "cleanup/TranscriptRepetitionFilters.h"
#include "cleanup/TranscriptArtifactFilter.h"
#include "platform/async/AsyncEvent.h"
#include "platform/log/Logger.h"
#include "platform/regex/IcuRegex.h"
#include "platform/signals/ThreadSignalStack.h"

#include <QCoroThread>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <exception>

namespace mb {

namespace {

const Logger& log() { return Logger::transcription(); }

constexpr int kFailedDrainsBeforePause = 3;

// No white space before . , ! ? ; :
QString fixPunctuationSpacing(const QString& text) {
    static const std::optional<IcuRegex> spaceBeforePunctuation = IcuRegex::compile(u"\\s+([.,!?;:])");
    return spaceBeforePunctuation ? spaceBeforePunctuation->replaceAll(text, u"$1", false) : text;
}

QString cleanTranscript(const QString& joined) { return fixPunctuationSpacing(removeRepeatedPhrases(joined)); }

QString joinWords(const std::vector<TimedWord>& words, std::size_t count) {
    QStringList texts;
    for (std::size_t i = 0; i < count && i < words.size(); ++i) texts << words[i].text;
    return texts.join(u' ');
}

}  // namespace

// One chunk's race between the engine and the time-out. Touched on the worker thread only.
struct ChunkedTranscriptionScheduler::Race {
    bool decided = false;
    bool timedOut = false;
    std::optional<std::vector<TranscribedSegment>> segments;
    std::exception_ptr error;
    AsyncEvent decidedEvent;
    CancellationToken engineCancellation;
    CancellationToken sleepCancellation;
};

ChunkedTranscriptionScheduler::ChunkedTranscriptionScheduler(
    std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine, std::optional<QString> language)
    : transcriptionEngine_(std::move(transcriptionEngine)), language_(std::move(language)) {
    backpressureSleep = [this] { return defaultBackpressureSleep(); };
    worker_ = new QThread();
    worker_->setObjectName(QStringLiteral("ChunkedTranscriptionScheduler"));
    QObject::connect(worker_, &QThread::started, [] { ensureThreadSignalStack(); });  // on the new thread
    worker_->start();
}

ChunkedTranscriptionScheduler::~ChunkedTranscriptionScheduler() {
    worker_->quit();
    worker_->wait();
    delete worker_;
}

QCoro::Task<void> ChunkedTranscriptionScheduler::defaultBackpressureSleep() {
    co_await sleep(std::chrono::milliseconds(500), CancellationToken());
}

// ---- Operations ----------------------------------------------------------------------------

QCoro::Task<void> ChunkedTranscriptionScheduler::addBoundaries(std::vector<qint64> offsets, bool isCap) {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    for (qint64 offset : offsets) {
        if (offset <= boundaryOffsets_.back()) continue;
        boundaryOffsets_.push_back(offset);
        if (isCap) capBoundaryOffsets_.insert(offset);
    }
    co_await QCoro::moveToThread(caller);
}

QCoro::Task<void> ChunkedTranscriptionScheduler::drainPending(MeetingAudioBuffer& buffer) {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    std::exception_ptr failure;
    if (ingestFailuresInARow_ < kFailedDrainsBeforePause) {
        try {
            co_await drain(buffer);
            ingestFailuresInARow_ = 0;
        } catch (...) {
            failure = std::current_exception();
            if (++ingestFailuresInARow_ == kFailedDrainsBeforePause)
                log().error("🎙 scheduler: {} drains failed in a row during the recording — the stop transcribes the rest",
                            kFailedDrainsBeforePause);
        }
    }
    co_await QCoro::moveToThread(caller);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<QString> ChunkedTranscriptionScheduler::finish(MeetingAudioBuffer& buffer, qint64 endOffset) {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    capBoundaryOffsets_.erase(endOffset);
    if (boundaryOffsets_.back() < endOffset) boundaryOffsets_.push_back(endOffset);
    std::exception_ptr failure;
    QString transcript;
    try {
        co_await drain(buffer);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        const qint64 readErrors = buffer.readErrorCount();
        droppedSegmentCount_ = readErrors + timedOutSegmentCount_ + unreadableSegmentCount_;
        if (droppedSegmentCount_ > 0)
            log().error("🎙 scheduler: audio-side loss — readErrors={}, timedOut={}, unreadable={}", readErrors,
                        timedOutSegmentCount_.load(), unreadableSegmentCount_.load());
        transcript = TranscriptArtifactFilter::dropTrailingOutroSentence(assembledTranscriptText(), language_);
    }
    co_await QCoro::moveToThread(caller);
    if (failure) std::rethrow_exception(failure);
    co_return transcript;
}

QCoro::Task<qint64> ChunkedTranscriptionScheduler::pendingSampleCount(qint64 endOffset) {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    const qint64 pending = std::max<qint64>(0, endOffset - boundaryOffsets_[consumedBoundaryIndex_]);
    co_await QCoro::moveToThread(caller);
    co_return pending;
}

QCoro::Task<QString> ChunkedTranscriptionScheduler::assembledTranscript() {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    QString text = assembledTranscriptText();
    co_await QCoro::moveToThread(caller);
    co_return text;
}

QString ChunkedTranscriptionScheduler::assembledTranscriptText() const {
    QStringList parts;
    for (const QString& s : assembledSegments_)
        if (!s.isEmpty()) parts << s;
    const QString joined = parts.join(u' ').trimmed();
    if (joined.isEmpty()) return {};
    return cleanTranscript(joined);
}

QCoro::Task<std::vector<TranscribedSegment>> ChunkedTranscriptionScheduler::finalTimedSegments() {
    QThread* caller = QThread::currentThread();
    co_await QCoro::moveToThread(worker_);
    std::vector<TranscribedSegment> result = assembledTimedSegments_;

    QStringList texts;
    for (const TranscribedSegment& s : assembledTimedSegments_) texts << s.text;
    const QString cleaned = cleanTranscript(texts.join(u' '));
    const QString kept = TranscriptArtifactFilter::dropTrailingOutroSentence(cleaned, language_);
    if (kept != cleaned && cleaned.startsWith(kept)) {
        // The outro filter dropped the tail of the transcript: take the same characters off
        // the end of the segments, walking back from the last one.
        QString tail = cleaned.mid(kept.size());
        for (std::size_t k = assembledTimedSegments_.size(); k-- > 0;) {
            if (k + 1 < assembledTimedSegments_.size() && tail.endsWith(u' ')) tail.chop(1);  // the join's space
            const TranscribedSegment& segment = assembledTimedSegments_[k];
            qsizetype remaining = segment.text.size();
            while (!tail.isEmpty() && remaining > 0) {
                if (segment.text[remaining - 1] == tail.back()) tail.chop(1);
                --remaining;
            }
            if (!tail.isEmpty()) continue;

            std::vector<TranscribedSegment> trimmed(assembledTimedSegments_.begin(),
                                                    assembledTimedSegments_.begin() + qsizetype(k));
            const QString rebuilt = cleanTranscript(segment.text.left(remaining)).trimmed();
            if (rebuilt == segment.text) {
                trimmed.push_back(segment);
            } else if (!rebuilt.isEmpty()) {
                TranscribedSegment changed = segment;
                changed.text = rebuilt;
                changed.words.reset();
                const std::size_t n = std::size_t(rebuilt.split(u' ', Qt::SkipEmptyParts).size());
                if (segment.words && segment.words->size() >= n && joinWords(*segment.words, n) == rebuilt)
                    changed.words = std::vector<TimedWord>(segment.words->begin(), segment.words->begin() + qsizetype(n));
                trimmed.push_back(std::move(changed));
            }
            result = std::move(trimmed);
            break;
        }
        // A tail longer than every segment together leaves the segments as assembled.
    }
    co_await QCoro::moveToThread(caller);
    co_return result;
}

// ---- Drains ----------------------------------------------------------------------------------

QCoro::Task<void> ChunkedTranscriptionScheduler::drain(MeetingAudioBuffer& buffer) {
    // Each drain waits for the one before it, whatever became of that one, so drains run
    // strictly one after another in the order they were asked for.
    std::optional<QCoro::Task<void>> predecessor = std::move(lastDrain_);
    lastDrain_.emplace(runDrain(std::move(predecessor), buffer));
    co_await *lastDrain_;
}

QCoro::Task<void> ChunkedTranscriptionScheduler::runDrain(std::optional<QCoro::Task<void>> predecessor,
                                                          MeetingAudioBuffer& buffer) {
    if (predecessor) {
        try {
            co_await *predecessor;
        } catch (...) {
            // Its caller has been told; this drain runs regardless.
        }
    }
    co_await drainSegments(buffer);
}

QCoro::Task<void> ChunkedTranscriptionScheduler::drainSegments(MeetingAudioBuffer& buffer) {
    while (!cancelled_ && consumedBoundaryIndex_ + 1 < boundaryOffsets_.size()) {
        const qint64 start = boundaryOffsets_[consumedBoundaryIndex_];
        co_await waitForBackpressure(buffer);
        if (cancelled_) break;
        const qint64 end = moveCapCutToPause(consumedBoundaryIndex_ + 1, start, buffer);
        if (start >= end) {
            ++consumedBoundaryIndex_;
            continue;
        }
        const qint64 readErrorsBefore = buffer.readErrorCount();
        std::vector<float> samples = buffer.readChunk({start, end}, true);
        ++consumedBoundaryIndex_;
        if (samples.empty()) {
            if (buffer.readErrorCount() == readErrorsBefore) {
                ++unreadableSegmentCount_;
                log().error("🎙 scheduler: segment [{}..<{}] read back EMPTY inside written range — audio lost", start,
                            end);
            }
            continue;
        }
        if (qint64(samples.size()) < minimumChunkSamples) {
            log().debug("🎙 scheduler: segment [{}..<{}] has {} samples — padded with silence to {}", start, end,
                        qint64(samples.size()), minimumChunkSamples);
            samples.resize(std::size_t(minimumChunkSamples), 0.0f);
        }

        std::optional<ChunkText> result;
        try {
            result = co_await transcribeSegment(std::move(samples));
        } catch (...) {
            --consumedBoundaryIndex_;  // the next drain tries this chunk again
            throw;
        }
        if (!result) continue;

        const QString text = result->text.trimmed();
        if (text.isEmpty() || TranscriptArtifactFilter::isArtifact(text)) {
            log().debug("🎙 scheduler: dropped silent/hallucination segment [{}..<{}]", start, end);
            continue;
        }
        assembledSegments_.push_back(text);
        const float t0 = float(start) / float(sampleRate);
        const float t1 = float(end) / float(sampleRate);
        std::optional<std::vector<TimedWord>> words;
        if (result->words && joinWords(*result->words, result->words->size()) == text) {
            // Chunk times become session times; nothing may reach beyond the chunk's end.
            words.emplace();
            for (const TimedWord& w : *result->words) {
                const float wordStart = std::min(t1, t0 + w.start);
                const float wordEnd = std::min(t1, std::max(wordStart, t0 + w.end));
                words->push_back({w.text, wordStart, wordEnd});
            }
        }
        assembledTimedSegments_.push_back({t0, t1, text, std::nullopt, std::move(words)});
    }
    // A cancelled chunk was never transcribed, whether or not earlier ones gave text: the
    // stop must keep the spill for recovery in both cases, or that audio is gone.
    if (cancelled_) abandonedPendingAudioOnCancel_ = true;
}

QCoro::Task<void> ChunkedTranscriptionScheduler::waitForBackpressure(const BackpressureMonitor& monitor) {
    if (cancelled_) co_return;
    qint64 resident = monitor.residentByteCount();
    if (resident <= backpressureThreshold) co_return;
    log().debug("🎙 scheduler: backpressure — resident={} bytes, throttling reader", resident);
    qint64 readingsAbove = 1;
    for (int waits = 1;; ++waits) {
        co_await backpressureSleep();
        co_await QCoro::moveToThread(worker_);
        if (cancelled_) co_return;
        resident = monitor.residentByteCount();
        if (resident <= backpressureThreshold) co_return;
        ++readingsAbove;
        if (waits >= backpressureMaxWaits) {
            log().error("🎙 scheduler: backpressure relief gave up after {} waits — proceeding", readingsAbove);
            co_return;
        }
    }
}

qint64 ChunkedTranscriptionScheduler::moveCapCutToPause(std::size_t index, qint64 chunkStart,
                                                        MeetingAudioBuffer& buffer) {
    const qint64 cut = boundaryOffsets_[index];
    if (capBoundaryOffsets_.erase(cut) == 0) return cut;
    const qint64 from = std::max<qint64>(0, cut - capContextSamples);
    const std::vector<float> context = buffer.readChunk({from, cut}, false);
    if (qint64(context.size()) != cut - from) {
        log().error("🎙 scheduler: cap context unreadable ({}/{}) — keeping cap cut", qint64(context.size()), cut - from);
        return cut;
    }
    const qint64 candidate =
        from + PauseFinder::bestPauseOffset(context, qint64(context.size()), sampleRate, capSearchSeconds);
    if (candidate <= chunkStart || candidate >= cut) return cut;
    boundaryOffsets_[index] = candidate;  // the next chunk starts there too
    log().debug("🎙 scheduler: cap cut {} → pause {}", cut, candidate);
    return candidate;
}

// ---- One chunk -------------------------------------------------------------------------------

QCoro::Task<void> ChunkedTranscriptionScheduler::engineChild(std::shared_ptr<Race> race, std::vector<float> samples) {
    std::optional<std::vector<TranscribedSegment>> segments;
    std::exception_ptr error;
    try {
        const std::vector<float> noStartTimes;
        segments = co_await transcriptionEngine_->transcribe(std::move(samples), language_, noStartTimes,
                                                             race->engineCancellation);
    } catch (...) {
        error = std::current_exception();
    }
    co_await QCoro::moveToThread(worker_);
    if (race->decided) co_return;
    race->decided = true;
    race->segments = std::move(segments);
    race->error = error;
    race->sleepCancellation.cancel();
    race->decidedEvent.set();
}

QCoro::Task<void> ChunkedTranscriptionScheduler::timeoutChild(std::shared_ptr<Race> race) {
    const bool elapsed = co_await sleep(segmentTimeout, race->sleepCancellation);
    co_await QCoro::moveToThread(worker_);
    if (race->decided || !elapsed) co_return;
    race->decided = true;
    race->timedOut = true;
    race->engineCancellation.cancel();
    race->decidedEvent.set();
}

QCoro::Task<std::optional<ChunkedTranscriptionScheduler::ChunkText>> ChunkedTranscriptionScheduler::transcribeSegment(
    std::vector<float> samples) {
    auto race = std::make_shared<Race>();
    // The clock starts first: the chunk's time begins before the engine sees it.
    QCoro::Task<void> timer = timeoutChild(race);
    QCoro::Task<void> engine = engineChild(race, std::move(samples));
    co_await race->decidedEvent;
    // The loser has been cancelled; the chunk is settled only once both have ended, so an
    // engine that ignores cancellation is still waited for.
    co_await engine;
    co_await timer;
    co_await QCoro::moveToThread(worker_);

    if (race->timedOut) {
        ++timedOutSegmentCount_;
        log().error("🎙 scheduler: segment transcription TIMED OUT — audio lost, counted");
        co_return std::nullopt;
    }
    if (race->error) {
        try {
            std::rethrow_exception(race->error);
        } catch (const CancellationError&) {
            cancelled_ = true;
            log().debug("🎙 scheduler: segment cancelled externally — not counted as loss");
            co_return std::nullopt;
        }
        // Any other failure propagates from the rethrow above to the drain loop.
    }

    ChunkText chunk;
    QStringList texts;
    bool everySegmentHasWords = true;
    std::vector<TimedWord> words;
    for (const TranscribedSegment& s : *race->segments) {
        texts << s.text;
        if (s.words)
            words.insert(words.end(), s.words->begin(), s.words->end());
        else
            everySegmentHasWords = false;
    }
    chunk.text = texts.join(u' ');
    if (everySegmentHasWords) chunk.words = std::move(words);
    co_return chunk;
}

}  // namespace mb
