/*
 * Runs the prediction and joint networks that turn encoder frames into timed tokens. decode
 * projects all frames once, then gives tdtGreedyDecode two callbacks: one scores a frame against
 * the current predictor state, the other feeds a token back into that state. The predictor state
 * belongs to the caller and carries over between calls, while the scratch buffers belong to the
 * decoder, so one decoder must not run two decodes at once.
 */
#include "runtimes/parakeet/ParakeetDecoder.h"

#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

inline float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

}  // namespace

ParakeetDecoder::ParakeetDecoder(const ParakeetModel& model, ggml::ThreadPool& pool) : model_(model), pool_(pool) {}

// Each gate buffer holds four blocks of H values in the order input, forget, candidate, output.
// With H = 4, unit 1 reads indices 1, 5, 9 and 13. Each layer's new h becomes the next layer's
// input.
void ParakeetDecoder::lstmStep(ParakeetPredictorState& state, const float* input) {
    const ParakeetHparams& hp = model_.hparams();
    const int H = hp.predHidden;
    gatesIh_.resize(size_t(4 * H));
    gatesHh_.resize(size_t(4 * H));
    const float* in = input;
    for (int l = 0; l < hp.predLayers; ++l) {
        std::vector<float>& h = state.h[size_t(l)];
        std::vector<float>& c = state.c[size_t(l)];
        // The two products are summed below, so the bias goes into only one of them. Both read the
        // old h, and must finish before the loop overwrites it.
        const ggml::MatVecJob jobs[2] = {{&model_.lstmIh(l), model_.lstmBias(l).data(), in, gatesIh_.data()},
                                         {&model_.lstmHh(l), nullptr, h.data(), gatesHh_.data()}};
        ggml::matVecBatch(pool_, jobs, 2);
        for (int j = 0; j < H; ++j) {
            const float i = sigmoid(gatesIh_[size_t(j)] + gatesHh_[size_t(j)]);
            const float f = sigmoid(gatesIh_[size_t(H + j)] + gatesHh_[size_t(H + j)]);
            const float g = std::tanh(gatesIh_[size_t(2 * H + j)] + gatesHh_[size_t(2 * H + j)]);
            const float o = sigmoid(gatesIh_[size_t(3 * H + j)] + gatesHh_[size_t(3 * H + j)]);
            // The cell is updated first because the new h is computed from the new c.
            c[size_t(j)] = f * c[size_t(j)] + i * g;
            h[size_t(j)] = o * std::tanh(c[size_t(j)]);
        }
        in = h.data();
    }
    // Projected once per predictor step, so jointLogits can reuse it for every frame scored until
    // the next token.
    state.projected.resize(size_t(hp.jointDim));
    ggml::matVec(pool_, model_.jointPred(), model_.jointPredBias(), state.h.back().data(), state.projected.data());
}

// The first step takes an all-zero input instead of an embedding row, which also fills
// state.projected before any frame is scored.
void ParakeetDecoder::start(ParakeetPredictorState& state) {
    const ParakeetHparams& hp = model_.hparams();
    state.h.assign(size_t(hp.predLayers), std::vector<float>(size_t(hp.predHidden), 0.0f));
    state.c = state.h;
    input_.assign(size_t(hp.predEmbed), 0.0f);
    lstmStep(state, input_.data());
    state.started = true;
}

void ParakeetDecoder::advance(ParakeetPredictorState& state, int token) {
    const ParakeetHparams& hp = model_.hparams();
    input_.resize(size_t(hp.predEmbed));
    const ggml::GgmlTensor& e = model_.embedding();
    // Converts one embedding row from its stored type to floats. The clamp keeps the row inside
    // the table: -1 reads row 0.
    ggml::kernels().toFloat(e.type, e.row(std::clamp(token, 0, hp.vocabSize - 1)), input_.data(), hp.predEmbed);
    lstmStep(state, input_.data());
}

std::vector<float> ParakeetDecoder::projectEncoder(const float* encoded, int64_t frames) {
    const ParakeetHparams& hp = model_.hparams();
    std::vector<float> out(size_t(frames * hp.jointDim));
    ggml::matMul(pool_, model_.jointEnc(), model_.jointEncBias(), encoded, frames, hp.dModel, out.data(), hp.jointDim);
    return out;
}

// Needs a started state. The result refers to a member buffer that the next call overwrites.
const std::vector<float>& ParakeetDecoder::jointLogits(const float* encoderProjection, const ParakeetPredictorState& state) {
    const ParakeetHparams& hp = model_.hparams();
    z_.resize(size_t(hp.jointDim));
    for (int j = 0; j < hp.jointDim; ++j) z_[size_t(j)] = std::max(0.0f, encoderProjection[j] + state.projected[size_t(j)]);
    logits_.resize(size_t(hp.jointOutputs()));
    ggml::matVec(pool_, model_.jointOut(), model_.jointOutBias(), z_.data(), logits_.data());
    return logits_;
}

// The first V logits score tokens and the rest score durations. With V = 5 and 8 logits, a
// duration peak at position 6 gives durationIndex 1, an index into the durations list and not a
// frame count. Ties go to the lower index.
TdtChoice ParakeetDecoder::choose(const std::vector<float>& logits) const {
    const int V = model_.hparams().vocabSize;
    TdtChoice c;
    c.token = int(std::max_element(logits.begin(), logits.begin() + V) - logits.begin());
    c.durationIndex = int(std::max_element(logits.begin() + V, logits.end()) - (logits.begin() + V));
    return c;
}

std::vector<TdtEmission> ParakeetDecoder::decode(const float* encoded, int64_t frames, ParakeetPredictorState& state) {
    const ParakeetHparams& hp = model_.hparams();
    // Only a fresh state is reset; a started one continues from the tokens of earlier calls.
    if (!state.started) start(state);
    const std::vector<float> projected = projectEncoder(encoded, frames);
    return tdtGreedyDecode(
        int(frames), hp.blankId, hp.durations, hp.maxSymbolsPerStep,
        [&](int t) { return choose(jointLogits(projected.data() + int64_t(t) * hp.jointDim, state)); },
        [&](int token) { advance(state, token); });
}

}  // namespace mb
