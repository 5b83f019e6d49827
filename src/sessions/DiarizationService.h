#pragma once

#include "platform/async/AsyncEvent.h"
#include "platform/async/CancellationToken.h"
#include "sessions/DiarizationProviding.h"
#include "models/ModelFileManager.h"
#include "sessions/DiarizationToolkit.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mb {

class EngineWorker;

// Turns a finished session's spilled audio into speaker turns "S1", "S2", …: loads the
// diarization model once, even for callers that ask at the same time, and streams the
// samples through the diarizer 30 s at a time, so a session is never in memory as a whole.
// Used from one thread (the caller's, which needs an event loop); owns one worker that
// loads and diarizes, and the reader is called there.
class DiarizationService final : public DiarizationProviding {
public:
    static constexpr int64_t chunkSize = 480000;  // 30 s of 16 kHz audio per read
    static constexpr float activityThreshold = 0.5f;
    static constexpr double frameSeconds = 0.01;
    static constexpr double minimumSegmentSeconds = 0.2;

    // A half-open range of sample indices.
    using SampleRange = std::pair<int64_t, int64_t>;

    // Frame-major speaker probabilities of a whole session.
    struct Frames {
        std::vector<float> probabilities;
        int64_t frameCount = 0;
        bool operator==(const Frames&) const = default;
    };

    explicit DiarizationService(std::optional<QString> modelDirOverride = std::nullopt,
                                std::shared_ptr<DiarizationToolkit> toolkit = DiarizationToolkit::live());
    ~DiarizationService() override;

    // The model files of the override folder, else of the runtime's folder.
    bool isModelAvailable() const override;
    // Loads the diarizer unless it is loaded; a caller arriving during a load shares its
    // outcome. After a failure nothing is kept, so the next call loads afresh.
    QCoro::Task<void> prepareModels() override;
    // DiarizationError(notLoaded) before a successful load; no turns for no samples.
    QCoro::Task<QList<DiarizedTurn>> diarize(int64_t sampleCount, DiarizationSpillReader readSamples) override;
    QCoro::Task<QList<DiarizedTurn>> diarize(int64_t sampleCount, DiarizationSpillReader readSamples,
                                             CancellationToken cancellation);

    bool isLoaded() const { return diarizer_ != nullptr; }
    bool isLoading() const { return load_ != nullptr; }

    // The runtime's download into its folder, on a worker of its own; the progress handler
    // is called on the main thread. The model manager's diarization download.
    static QCoro::Task<void> downloadModel(std::function<void(double)> progress, CancellationToken cancellation,
                                           std::shared_ptr<DiarizationToolkit> toolkit = DiarizationToolkit::live());
    // The download with the integrity check around it, blocking (a worker's job): a model
    // already there is checked first, and a failure deletes it and throws
    // DiarizationError(integrityMismatch) without downloading; after the runtime's download
    // the folder is checked again the same way. A failed download passes its own error on.
    static void downloadChecked(DiarizationToolkit& toolkit, const QString& folder,
                                const std::function<void(double)>& progress,
                                const ModelFileManager& files = ModelFileManager::standard());
    // The model manager's diarization probe.
    static bool modelFilesPresent(const QString& folder,
                                  const DiarizationToolkit& toolkit = *DiarizationToolkit::live());

    // No ranges for no samples; one range for a size of 0 or less; else size-long ranges,
    // the last cut at count.
    static std::vector<SampleRange> chunkRanges(int64_t count, int64_t size);
    // Feeds the reader's samples range by range into a reset stream and collects its frames;
    // a short or long read throws DiarizationError(readFailed), cancellation is checked
    // before each range and before finishing.
    static Frames readSamples(int64_t count, int64_t size, const DiarizationSpillReader& read,
                              DiarizationStreaming& into, const CancellationToken& cancellation = {});
    // Frames to named turns, minor speakers folded in, with the distribution log lines.
    static QList<DiarizedTurn> diarize(const std::vector<float>& probabilities, int64_t frameCount, int speakerCount,
                                       int64_t sampleCount);
    // The segments of the frames as turns "S" + speaker number + 1, before any folding.
    static QList<DiarizedTurn> rawTurns(const std::vector<float>& probabilities, int64_t frameCount, int speakerCount);
    // Turns and seconds per speaker in text order of the ids, shortest and longest turn, and
    // how many speakers there are.
    static void logDistribution(const QList<DiarizedTurn>& turns, int64_t sampleCount);

private:
    struct Load {
        AsyncEvent done;
        std::exception_ptr error;
    };
    static std::shared_ptr<DiarizationStreaming> performLoad(DiarizationToolkit& toolkit);

    std::shared_ptr<DiarizationStreaming> diarizer_;
    std::shared_ptr<Load> load_;
    const std::optional<QString> modelDirOverride_;
    std::shared_ptr<DiarizationToolkit> toolkit_;
    // Last, so it finishes its job before the rest goes.
    std::unique_ptr<EngineWorker> worker_;
};

}  // namespace mb
