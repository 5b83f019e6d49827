#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/diarization/DiarizationStream.h"
#include "runtimes/diarization/SpeakerSegments.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mb {

// Hands out the recording's next 16 kHz mono samples: fills up to `capacity` values and
// returns how many it wrote, 0 at the end. Throws to abandon the run.
using DiarizationSampleReader = std::function<int64_t(float* into, int64_t capacity)>;
// The fraction of the recording done, from 0 to 1.
using DiarizationProgress = std::function<void(double fraction)>;

// A whole recording's result: the segments, and the per-frame probabilities they come from
// (frame-major, speakerCount values per 10 ms frame).
struct DiarizationResult {
    std::vector<DiarizationSegment> segments;
    std::vector<float> probabilities;
    int64_t frameCount = 0;
    int speakerCount = 0;
};

// A loaded diarization model with its threads: diarizes recordings of any length one after
// the other, reading them piece by piece. One thread at a time.
class SpeakerDiarizer {
public:
    static constexpr int64_t readSize = 480000;  // samples per read (30 s)

    // Throws ggml::GgmlError naming the file and the problem. threads 0: one per core, at most 8.
    static std::unique_ptr<SpeakerDiarizer> load(const std::string& path, int threads = 0,
                                                 DiarizationGeometry geometry = DiarizationGeometry::offline(),
                                                 ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced);
    SpeakerDiarizer(std::shared_ptr<const DiarizationModel> model, int threads, DiarizationGeometry geometry,
                    ggml::MatMulPrecision precision);

    const DiarizationModel& model() const { return *model_; }
    int speakerCount() const { return model_->hparams().speakers; }

    // Reads until the reader ends; `totalSamples` (when known, else 0) scales the progress.
    // Cancellation is honoured between calls (CancellationError). Segments as
    // speakerSegments() with the given threshold and minimum length.
    DiarizationResult diarize(const DiarizationSampleReader& reader, int64_t totalSamples = 0,
                              const DiarizationProgress& progress = {}, const CancellationToken& cancellation = {},
                              float threshold = 0.5f, double minimumSeconds = 0.0);

    // The stream itself, for callers that feed samples as they come.
    DiarizationStream& stream() { return *stream_; }

private:
    std::shared_ptr<const DiarizationModel> model_;
    std::unique_ptr<ggml::ThreadPool> pool_;
    std::unique_ptr<DiarizationStream> stream_;
};

}  // namespace mb
