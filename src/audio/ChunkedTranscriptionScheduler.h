#pragma once

#include "platform/async/CancellationToken.h"
#include "speech/TranscribedSegment.h"
#include "speech/TranscriptionEngineProtocol.h"

#include <QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QThread;

namespace mb {

class BackpressureMonitor;
class MeetingAudioBuffer;

// Transcribes a session chunk by chunk while it still records, reading each chunk back from
// the spill, so that the stop only waits for the last one.
// Owns one worker thread: every operation runs there, and two drains never overlap. Each
// operation resumes its caller on the caller's thread, which needs a running event loop.
// Await the last operation before destroying the scheduler.
class ChunkedTranscriptionScheduler {
public:
    static constexpr int sampleRate = 16000;
    static constexpr qint64 minimumChunkSamples = 4800;  // 0.3 s
    static constexpr qint64 capContextSamples = 480000;  // 30 s
    static constexpr double capSearchSeconds = 5.0;

    ChunkedTranscriptionScheduler(std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine,
                                  std::optional<QString> language);
    ~ChunkedTranscriptionScheduler();
    ChunkedTranscriptionScheduler(const ChunkedTranscriptionScheduler&) = delete;
    ChunkedTranscriptionScheduler& operator=(const ChunkedTranscriptionScheduler&) = delete;

    // Appends every offset beyond the last boundary (marked as a cap cut when isCap); offsets
    // not beyond it are ignored.
    QCoro::Task<void> addBoundaries(std::vector<qint64> offsets, bool isCap);
    // Transcribes every complete chunk not yet consumed; does nothing after three failed drains
    // in a row. Throws the drain's failure.
    QCoro::Task<void> drainPending(MeetingAudioBuffer& buffer);
    // Adds the end as the last boundary, drains everything and answers the session transcript.
    QCoro::Task<QString> finish(MeetingAudioBuffer& buffer, qint64 endOffset);
    // The samples from the first one not yet transcribed up to the end offset, never below 0.
    QCoro::Task<qint64> pendingSampleCount(qint64 endOffset);
    // The accepted chunk texts, joined and cleaned.
    QCoro::Task<QString> assembledTranscript();
    // The accepted timed segments, trimmed to match the transcript finish() answers.
    QCoro::Task<std::vector<TranscribedSegment>> finalTimedSegments();

    // A drain stopped on a cancellation: audio was left untranscribed.
    bool abandonedPendingAudioOnCancel() const { return abandonedPendingAudioOnCancel_; }
    // Audio-side loss, computed by finish().
    qint64 droppedSegmentCount() const { return droppedSegmentCount_; }
    qint64 timedOutSegmentCount() const { return timedOutSegmentCount_; }
    qint64 unreadableSegmentCount() const { return unreadableSegmentCount_; }

    // Tunables and clocks; change them before the first operation.
    qint64 backpressureThreshold = 4194304;
    std::chrono::nanoseconds segmentTimeout = std::chrono::seconds(60);
    int backpressureMaxWaits = 200;
    // Sleeps on the monotonic clock; answers false when the token cut the sleep short.
    std::function<QCoro::Task<bool>(std::chrono::nanoseconds, CancellationToken)> sleep = &cancellableSleep;
    // One back-pressure wait; by default half a second of sleep.
    std::function<QCoro::Task<void>()> backpressureSleep;

private:
    struct ChunkText {
        QString text;
        std::optional<std::vector<TimedWord>> words;
    };
    struct Race;

    QCoro::Task<void> drain(MeetingAudioBuffer& buffer);
    QCoro::Task<void> runDrain(std::optional<QCoro::Task<void>> predecessor, MeetingAudioBuffer& buffer);
    QCoro::Task<void> drainSegments(MeetingAudioBuffer& buffer);
    QCoro::Task<void> waitForBackpressure(const BackpressureMonitor& monitor);
    qint64 moveCapCutToPause(std::size_t index, qint64 chunkStart, MeetingAudioBuffer& buffer);
    QCoro::Task<std::optional<ChunkText>> transcribeSegment(std::vector<float> samples);
    QCoro::Task<void> engineChild(std::shared_ptr<Race> race, std::vector<float> samples);
    QCoro::Task<void> timeoutChild(std::shared_ptr<Race> race);
    QCoro::Task<void> defaultBackpressureSleep();
    QString assembledTranscriptText() const;

    std::shared_ptr<TranscriptionEngineProtocol> transcriptionEngine_;
    std::optional<QString> language_;
    std::vector<qint64> boundaryOffsets_{0};
    std::set<qint64> capBoundaryOffsets_;
    std::vector<QString> assembledSegments_;
    std::vector<TranscribedSegment> assembledTimedSegments_;
    std::size_t consumedBoundaryIndex_ = 0;
    std::optional<QCoro::Task<void>> lastDrain_;
    bool cancelled_ = false;
    std::atomic<bool> abandonedPendingAudioOnCancel_{false};
    std::atomic<qint64> droppedSegmentCount_{0};
    std::atomic<qint64> timedOutSegmentCount_{0};
    std::atomic<qint64> unreadableSegmentCount_{0};
    int ingestFailuresInARow_ = 0;
    QThread* worker_ = nullptr;
};

}  // namespace mb
