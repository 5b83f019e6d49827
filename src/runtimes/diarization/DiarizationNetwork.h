#pragma once

#include "platform/async/CancellationToken.h"
#include "runtimes/diarization/DiarizationModel.h"
#include "runtimes/diarization/RotaryRows.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/MatrixOps.h"
#include "runtimes/ggml/ThreadPool.h"

#include <array>
#include <cstdint>
#include <vector>

namespace mb {

// The speaker network on one call's rows: LayerNorm of the stacking embeddings, the pre-LN
// Transformer blocks with rotary positions from 0 and full bidirectional attention, the
// final LayerNorm, the projection to the head's width, the sub-pixel upsampling to
// `stacking` output frames per row and the speaker head. Memory grows linearly with the
// rows (attention runs in blocks of query rows). One thread at a time; the work runs on the pool.
class DiarizationNetwork {
public:
    // The long products may round their inputs where the processor makes that much faster
    // (MatMulPrecision::reduced), unless `exact` is asked for (the reference tests).
    DiarizationNetwork(const DiarizationModel& model, ggml::ThreadPool& pool,
                       ggml::MatMulPrecision precision = ggml::MatMulPrecision::reduced);

    // Stacking embeddings of `rows` encoder frames: each input row holds `stacking` mel
    // frames of featIn values one after another; out gets rows x d_model.
    void embed(const float* stacked, int64_t rows, float* out);

    // One call over `rows` stacking embeddings: logits (stacking * rows) x speakers, one row
    // per output frame. Checks the token between blocks.
    void forward(const float* embeddings, int64_t rows, std::vector<float>& logits,
                 const CancellationToken& cancellation = {});

    // The stages on their own, for tests: one block in place on `rows` rows, and the
    // head on the encoder's output.
    void block(int layer, float* x, int64_t rows);
    void head(const float* encoded, int64_t rows, std::vector<float>& logits);

private:
    // A product's input rows: floats `ld` apart, or (floats null) rows in the fused products'
    // 8-bit input.
    struct Input {
        const float* floats = nullptr;
        int64_t ld = 0;
        ggml::ByteRows bytes;
    };
    struct ByteBuffer {
        std::vector<uint8_t> levels;
        std::vector<float> scales;
    };
    void layerNormRows(const float* x, const float* w, const float* b, float* y, int64_t rows);
    // Whether the fused products take `rows` rows of w's input in their 8-bit form: q8_0
    // weights of whole blocks of outputs, which every form takes.
    bool takesBytes(const ggml::GgmlTensor& w, int64_t rows) const;
    ggml::FusedForm form() const { return fused_ == Fused::vnni ? ggml::FusedForm::vnni : ggml::FusedForm::bytes; }
    ggml::ByteRows byteRows(ByteBuffer& buffer, int64_t rows, int64_t k);
    // The LayerNorm of x's rows as the product of w takes them.
    Input normed(const ggml::GgmlTensor& w, const float* x, const float* nw, const float* nb, int64_t rows);
    void attention(const DiarizationLayer& L, float* x, int64_t rows);
    void rotate(float* qkv, int64_t lo, int64_t hi) const;
    void attend(const float* qkv, float* ctx, int64_t rows);
    // Whether the block's products all take the row form (FusedRowKernels), and the block in it.
    bool rowPasses(const DiarizationLayer& L, int64_t rows) const;
    void rowBlock(int layer, float* x, int64_t rows);
    void rotaryTable(int64_t rows);
    // c = a w^T + bias, then the epilogue (FusedProducts.h), in one pass where a fused path has it.
    void product(const ggml::GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda, float* c,
                 int64_t ldc, ggml::ProductEpilogue epilogue = ggml::ProductEpilogue::store);
    void product(const ggml::GgmlTensor& w, const float* bias, const Input& in, int64_t rows, float* c, int64_t ldc,
                 ggml::ProductEpilogue epilogue = ggml::ProductEpilogue::store);

    const DiarizationModel& model_;
    ggml::ThreadPool& pool_;
    ggml::MatMulPrecision precision_;
    // The reduced products with their epilogue: VNNI, 8-bit AVX2 integers (ByteMatMul.h), or none.
    enum class Fused { none, vnni, bytes } fused_ = Fused::none;
    const ggml::FusedRowKernels* rowKernels_ = nullptr;  // the fused form's, where there is one
    ggml::RowQuantiser quantiseRow_ = nullptr;
    RotaryRowKernel rotateRow_ = nullptr;  // the level's, for the rotary positions
    std::vector<float> x_, results_, norm_, qkv_, ctx_, wide_, proj_, taps_, up_, hidden_, rowScratch_;
    ByteBuffer normBytes_, wideBytes_, ctxBytes_;
    std::vector<uint32_t> kv_;  // the attention's keys and values in bfloat16, where it takes its steps
    // The model's blocks packed for the row form (DiarizationModel::packedLayers), where it has them.
    const std::vector<DiarizationModel::PackedLayer>* packed_ = nullptr;
    std::vector<float> cos_, sin_;  // [position][pair]
    int64_t rotaryRows_ = 0;
};

}  // namespace mb
