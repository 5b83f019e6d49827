#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/parakeet/ParakeetDecoder.h"
#include "runtimes/parakeet/ParakeetEncoder.h"
#include "runtimes/parakeet/ParakeetModel.h"
#include "runtimes/parakeet/ParakeetText.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace mb {

// How long the stages of the last transcription took.
struct ParakeetTimings {
    double featuresMs = 0, encoderMs = 0, decoderMs = 0, totalMs = 0;
    int windows = 0;
};

// Whole-utterance recognition with one model: the audio in windows of full attention
// (cut at the quietest 100 ms before the limit, on an encoder-frame boundary), decoded in
// sequence with one predictor state, times counted from the first sample. Owns its
// thread pool; one call at a time.
class ParakeetTranscriber {
public:
    static constexpr int64_t kSamplesPerFrame = 1280;  // 80 ms of 16 kHz audio per encoder frame
    static constexpr double kSecondsPerFrame = 0.08;
    // Five minutes of full attention per window keeps the work per window and its memory
    // (linear in the window) bounded while giving the model far more context than a dictation needs.
    static constexpr int64_t kDefaultMaxWindowSamples = 300 * 16000;

    explicit ParakeetTranscriber(std::shared_ptr<const ParakeetModel> model, int threads = 0);

    const ParakeetModel& model() const { return *model_; }
    int threadCount() const { return pool_.size(); }
    void setMaxWindowSamples(int64_t samples) { maxWindowSamples_ = samples; }

    // [begin, end) sample ranges covering [0, n): each at most maxWindow long, every cut a
    // multiple of kSamplesPerFrame at the quietest 100 ms in the last sixth of the window.
    static std::vector<std::pair<int64_t, int64_t>> windows(const float* samples, int64_t n, int64_t maxWindow);

    // Recognises 16 kHz mono samples, continuing `state`. Throws CancellationError when the
    // token is cancelled (checked between windows and between encoder blocks).
    ParakeetTranscript transcribe(const float* samples, int64_t n, ParakeetPredictorState& state,
                                  const CancellationToken& cancellation = {});

    const ParakeetTimings& lastTimings() const { return timings_; }

private:
    std::shared_ptr<const ParakeetModel> model_;
    ggml::ThreadPool pool_;
    ParakeetEncoder encoder_;
    ParakeetDecoder decoder_;
    ParakeetDetokenizer detokenizer_;
    int64_t maxWindowSamples_ = kDefaultMaxWindowSamples;
    ParakeetTimings timings_;
};

}  // namespace mb
