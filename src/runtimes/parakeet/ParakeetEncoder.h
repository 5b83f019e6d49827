#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/parakeet/ParakeetFrontEnd.h"
#include "runtimes/parakeet/ParakeetModel.h"

#include <cstdint>
#include <vector>

namespace mb {

// The FastConformer encoder: ×8 convolutional subsampling, then the conformer blocks with
// relative-position attention over the whole window. Memory grows linearly with the window
// (attention runs in row blocks). One thread at a time; the work runs on the pool.
class ParakeetEncoder {
public:
    // The long products may round their inputs where the processor makes that much
    // faster (MatMulPrecision::reduced), unless `exact` is asked for (the reference tests).
    ParakeetEncoder(const ParakeetModel& model, ggml::ThreadPool& pool,
                    ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced);

    // Encoder frames for that many valid feature frames.
    static int64_t framesFor(int64_t featureFrames);

    // The encoder output: framesFor(features.frames) rows of d_model, row-major. Checks the
    // token between blocks.
    std::vector<float> encode(const ParakeetFeatures& features, const CancellationToken& cancellation = {});

    // The stages on their own, for tests: subsampling of the features, and one block
    // applied in place to `frames` rows.
    std::vector<float> subsample(const ParakeetFeatures& features);
    void block(int layer, float* x, int64_t frames);

    // Sinusoids of relative positions T-1 down to -(T-1): 2T-1 rows of d values.
    static std::vector<float> relativePositions(int64_t frames, int d);

private:
    void layerNormRows(const float* x, const float* w, const float* b, float* y, int64_t rows);
    void feedForward(const ggml::GgmlTensor& up, const ggml::GgmlTensor& down, float* x, int64_t frames);
    void attention(const ParakeetLayer& L, float* x, int64_t frames);
    void convolution(const ParakeetLayer& L, float* x, int64_t frames);

    const ParakeetModel& model_;
    ggml::ThreadPool& pool_;
    ggml::MatMulPrecision precision_;
    std::vector<float> norm_, wide_, q_, k_, v_, ctx_, posProj_, positions_;
    int64_t positionsFor_ = -1;
    std::vector<std::vector<float>> threadBuffers_;
};

}  // namespace mb
