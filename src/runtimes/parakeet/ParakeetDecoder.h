#pragma once

#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/parakeet/ParakeetModel.h"
#include "runtimes/parakeet/ParakeetTdt.h"

#include <vector>

namespace mb {

// The prediction network's running state: (h, c) per LSTM layer and the projected output
// the joint adds to each frame.
struct ParakeetPredictorState {
    std::vector<std::vector<float>> h, c;
    std::vector<float> projected;
    bool started = false;
};

// The LSTM prediction network and the joint network of a model, and greedy TDT decoding
// of an encoder output with them. One thread at a time; the work runs on the pool.
class ParakeetDecoder {
public:
    ParakeetDecoder(const ParakeetModel& model, ggml::ThreadPool& pool);

    // Zero state fed the start symbol (a zero input), projected.
    void start(ParakeetPredictorState& state);
    // One LSTM step with the token's embedding, projected.
    void advance(ParakeetPredictorState& state, int token);

    // The encoder side of the joint for every frame: frames rows of joint_dim.
    std::vector<float> projectEncoder(const float* encoded, int64_t frames);
    // Logits of every class (pieces, blank, then durations) for one projected frame.
    const std::vector<float>& jointLogits(const float* encoderProjection, const ParakeetPredictorState& state);
    TdtChoice choose(const std::vector<float>& logits) const;

    // Greedy decoding of one window, continuing the state (started if it is not).
    std::vector<TdtEmission> decode(const float* encoded, int64_t frames, ParakeetPredictorState& state);

private:
    void lstmStep(ParakeetPredictorState& state, const float* input);

    const ParakeetModel& model_;
    ggml::ThreadPool& pool_;
    std::vector<float> input_, gatesIh_, gatesHh_, z_, logits_;
};

}  // namespace mb
