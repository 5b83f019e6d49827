#pragma once

#include "audio/BackpressureMonitor.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mb {

// One session's spill: a headerless 16-bit mono PCM file ("meeting-<UUID>.pcm") and its JSON
// side file in the spill folder. Owns one writer thread that does every write to the file and
// every closing of its handle, in append order. append() never waits for storage and may run
// on the audio thread; readChunk() runs on any thread; synchronize(), closeKeepingFile() and
// deleteFile() block until the writer has drained (never call them from the writer itself).
class MeetingAudioBuffer final : public BackpressureMonitor {
public:
    // What the side file records about a spill.
    struct SpillMetadata {
        qint64 version = 2;
        QDateTime startedAt;
        std::optional<QString> language;
        std::optional<QString> formatID;
        qint64 sampleRate = 16000;
        std::optional<QString> failureReason;
        std::optional<QDateTime> failedAt;

        // Version 2, started now, 16000 samples per second, nothing else.
        static SpillMetadata fresh(const QDateTime& now);
        // Compact JSON; absent members are left out, dates in whole UTC seconds.
        QByteArray encode() const;
        // Missing members take their defaults (version 1, now, 16000); anything else that is not
        // as written makes the whole file unreadable, and why goes to *why.
        static std::optional<SpillMetadata> decode(const QByteArray& json, const QDateTime& now, QString* why = nullptr);

        friend bool operator==(const SpillMetadata&, const SpillMetadata&) = default;
    };

    // An unfinished spill offered for recovery.
    struct OrphanedSpill {
        QString audioURL;
        std::optional<SpillMetadata> metadata;
        qint64 byteCount = 0;

        friend bool operator==(const OrphanedSpill&, const OrphanedSpill&) = default;
    };

    // Sample indices, lower bound included, upper excluded.
    struct SampleRange {
        qint64 lowerBound = 0;
        qint64 upperBound = 0;
    };

    // Failures tests provoke on purpose; empty in the program.
    struct FaultInjectors {
        std::function<bool()> openWriteHandle;                       // true: opening fails
        std::function<bool(qint64 byteOffset, qint64 byteCount)> write;  // true: this write fails
    };

    // The program's application-support folder ("Murmurbridge" in the user's data folder).
    static QString defaultApplicationSupportDirectory();
    // "MeetingSpills" in the given application-support folder; created when missing and
    // marked as excluded from backups.
    static QString spillDirectory(const QString& applicationSupportDirectory = defaultApplicationSupportDirectory());
    // The side file beside an audio file.
    static QString sideFileURL(const QString& audioURL);

    // A new spill in the folder: creates the audio file (0600), opens it for writing and writes
    // the side file.
    MeetingAudioBuffer(const QString& directory, const SpillMetadata& metadata, FaultInjectors faults = {});
    // A read-only buffer over an existing audio file, for recovery.
    struct Recovering { QString audioURL; };
    explicit MeetingAudioBuffer(const Recovering& recovering);
    // Writes whatever is still queued, then stops the writer; the files stay.
    ~MeetingAudioBuffer() override;
    MeetingAudioBuffer(const MeetingAudioBuffer&) = delete;
    MeetingAudioBuffer& operator=(const MeetingAudioBuffer&) = delete;

    const QString& fileURL() const { return fileURL_; }

    // Copies the bytes of 16-bit samples and queues their write at the next position; returns
    // at once.
    void append(const qint16* samples, qint64 byteCount);
    // Waits for every queued write, then flushes the file to storage.
    void synchronize();
    // The samples of the range as floats in [-1, 1). Waits while part of the range is appended
    // but not yet written; beyond what was appended it gives what the file holds.
    std::vector<float> readChunk(SampleRange range, bool countsFailure);
    // Closes the write handle after every queued write; both files stay.
    void closeKeepingFile();
    // Closes the write handle after every queued write, then removes both files.
    void deleteFile();

    qint64 residentByteCount() const override;
    qint64 totalBytesWritten() const;
    qint64 readErrorCount() const;
    bool writeFailed() const;

    // When set and it answers true for a range, that read fails.
    void setReadFaultInjector(std::function<bool(SampleRange)> injector);
    // The clock for fresh side-file records.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };

    // Records the language and output format of the session; an absent value keeps the stored one.
    void updateMetadata(const std::optional<QString>& language, const std::optional<QString>& formatID);
    // Records the redacted failure text and its date in the side file, and logs it.
    void keepAfterFailure(const QString& reason, const QDateTime& at);
    // This spill as an item of the recovery list.
    OrphanedSpill makeOrphanedSpill() const;

    // The unfinished spills of the folder, by file name; removes empty ones and those older
    // than the retention (seconds; 0 or less never reclaims).
    static std::vector<OrphanedSpill> scanOrphanedSpills(const QString& directory, const QSet<QString>& excluding,
                                                          const QDateTime& now, double retentionSeconds);
    // Removes the spill's audio file and side file.
    static void discard(const OrphanedSpill& spill);
    // Removes every spill of the folder whose file name is not protected; answers how many
    // audio files went.
    static qint64 discardAll(const QString& directory, const QSet<QString>& except);

    static constexpr double defaultRetentionSeconds = 604800;  // 7 days

private:
    struct Job {
        enum class Kind { write, flush, closeKeeping, closeForDelete } kind = Kind::write;
        qint64 offset = 0;
        std::vector<char> bytes;
        std::function<void()> done;
    };

    void startWriter();
    void writerLoop();
    void runWrite(Job& job);
    void runOnWriter(Job::Kind kind);
    void writeSideFile(const SpillMetadata& metadata) const;
    SpillMetadata readSideFileOrFresh() const;
    void countReadFailure(bool countsFailure);

    QString fileURL_;
    FaultInjectors faults_;
    int writeFd_ = -1;  // touched by the writer thread only, once it runs

    mutable std::mutex stateLock_;
    std::condition_variable writerWake_;
    std::condition_variable progress_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    bool writerRunning_ = false;
    qint64 acceptedBytes_ = 0;
    qint64 residentByteCount_ = 0;
    qint64 totalBytesWritten_ = 0;
    qint64 readErrorCount_ = 0;
    bool writeFailed_ = false;
    std::function<bool(SampleRange)> readFaultInjector_;
    std::thread writer_;
};

}  // namespace mb
