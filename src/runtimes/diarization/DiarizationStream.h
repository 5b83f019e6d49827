#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/diarization/DiarizationNetwork.h"
#include "runtimes/diarization/SpeakerCache.h"
#include "runtimes/ggml/LogMel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mb {

// One recording's speaker activity as its 16 kHz mono samples arrive: log-mel frames
// (no normalisation; the frame after the last whole hop is zero), stacking embeddings, and
// one network call per chunk over [speaker cache | FIFO | chunk | look-ahead], keeping the
// chunk's output frames. Only the samples, mel frames and embeddings not yet used are kept,
// so memory does not grow with the recording beyond the output. One thread at a time.
class DiarizationStream {
public:
    DiarizationStream(const DiarizationModel& model, ggml::ThreadPool& pool,
                      DiarizationGeometry geometry = DiarizationGeometry::offline(),
                      ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced);

    // Starts a new recording.
    void reset();
    void append(const float* samples, int64_t n);
    // Runs the calls whose rows are all there and appends their output frames to
    // `probabilities` (frame-major, speakers values per 10 ms frame); returns how many
    // frames it added. Checks the token before every call.
    int64_t process(std::vector<float>& probabilities, const CancellationToken& cancellation = {});
    // Ends the recording: the last calls, cropped to the recording's frames. A second
    // finish adds nothing.
    int64_t finish(std::vector<float>& probabilities, const CancellationToken& cancellation = {});

    int64_t samplesAppended() const { return samples_; }
    int64_t framesEmitted() const { return emitted_; }
    const SpeakerCache& cache() const { return cache_; }

    // Sees every call's input (rows x d_model stacking embeddings: cache, FIFO, chunk,
    // look-ahead) and the cache before its update (tests).
    std::function<void(int64_t rows, const float* input, const SpeakerCache& cache)> onCall;

private:
    void computeMelFrames(int64_t upTo);
    void addMelFrame(const float* mel);
    void embedPending();
    int64_t runCall(int64_t chunkRows, int64_t aheadRows, std::vector<float>& probabilities);

    const DiarizationModel& model_;
    ggml::ThreadPool& pool_;
    DiarizationGeometry geometry_;
    DiarizationNetwork network_;
    SpeakerCache cache_;
    ggml::LogMelBank bank_;
    int64_t d_, groupValues_, K_;

    std::vector<float> audio_;  // samples from audioBase_ on
    int64_t audioBase_ = 0;
    int64_t samples_ = 0;
    int64_t melNext_ = 0;       // next mel frame to compute
    std::vector<float> group_;  // mel frames of the encoder frame being stacked
    int64_t groupFrames_ = 0;
    std::vector<float> stacked_;    // stacked rows not yet embedded
    std::vector<float> embedded_;   // embeddings of rows not yet passed as a chunk
    int64_t emitted_ = 0;
    bool finished_ = false;
    std::vector<float> input_, logits_, frameProbs_, melRows_;
};

}  // namespace mb
