#pragma once

#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/GgufFile.h"
#include "runtimes/ggml/HugePageAllocator.h"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mb {

// What a Nemotron 3 Diarization file declares, as this runtime reads it.
struct DiarizationHparams {
    int dModel = 512;
    int nLayers = 31;
    int nHeads = 8;
    int dFf = 2048;
    int featIn = 128;
    int stacking = 8;  // mel frames per encoder frame, and output frames per encoder frame
    int hidden = 192;  // width of the speaker head
    int speakers = 8;
    int posEmbMaxLen = 5000;  // encoder frames one call may hold
    float ropeBase = 10000.0f;
    float preemph = 0.97f;

    // Speaker-cache compression.
    int cacheLength = 264;
    int silenceFramesPerSpeaker = 1;
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;

    int headDim() const { return dModel / nHeads; }
};

// One pre-LN Transformer block's weights, all in the mapping.
struct DiarizationLayer {
    const float *norm1W, *norm1B, *norm2W, *norm2B;
    const ggml::GgmlTensor* qkv;  // [query | key | value] rows
    const ggml::GgmlTensor* out;
    const float* outBias;
    const ggml::GgmlTensor *fc1, *fc2;
    const float *fc1Bias, *fc2Bias;
};

// A Nemotron 3 Diarization model read from its GGUF file: validated hyper-parameters and
// cache constants, the weights (memory-mapped) and the mel filterbank. Immutable after
// load; any number of threads may read it.
class DiarizationModel {
public:
    // Throws ggml::GgmlError naming the file and the problem when it is damaged or is not a
    // model this runtime can run (a Streaming Sortformer v2 file among them).
    static std::shared_ptr<const DiarizationModel> load(const std::string& path);

    const DiarizationHparams& hparams() const { return hp_; }
    const std::string& path() const { return file_->path(); }
    const ggml::GgufFile& file() const { return *file_; }

    // [mel][bin], 257 bins.
    const float* melFilters() const { return melFilters_; }
    const ggml::GgmlTensor& stackingProjection() const { return *stack_; }
    const float* embedNormW() const { return embedNormW_; }
    const float* embedNormB() const { return embedNormB_; }
    const std::vector<DiarizationLayer>& layers() const { return layers_; }
    const float* finalNormW() const { return finalNormW_; }
    const float* finalNormB() const { return finalNormB_; }
    const ggml::GgmlTensor& projection() const { return *proj_; }
    const float* projectionBias() const { return projBias_; }
    // The upsampling convolution as a linear map: stacking * hidden outputs of 3 * hidden
    // inputs, input c * 3 + k being channel c at time offset k - 1.
    const ggml::GgmlTensor& upsampling() const { return upsample_; }
    const float* upsamplingBias() const { return upsampleBias_; }
    const ggml::GgmlTensor& dense() const { return *dense_; }
    const float* denseBias() const { return denseBias_; }
    const ggml::GgmlTensor& speakerOut() const { return *speakerOut_; }
    const float* speakerOutBias() const { return speakerOutBias_; }
    const float* silenceEmbedding() const { return silence_; }

    // The blocks' products (qkv, out, fc1, fc2) in the row form's packed layout (FusedRowKernels
    // in FusedProducts.h), packed by the first caller and kept for the model's life:
    // packed per call, every call's 31 layers cost their packing again, waiting on memory. A
    // layer whose four products the form does not all take has null parts. The file's pages of
    // the packed products are given back (they are read again from the file where a path other
    // than the row form needs them), so the packed copy takes their place in memory rather
    // than adding to it. Any thread; every caller passes the same kernels (the process's plan).
    using PackedLayer = std::array<const uint8_t*, 4>;
    const std::vector<PackedLayer>& packedLayers(const ggml::FusedRowKernels& kernels) const;

private:
    explicit DiarizationModel(const std::string& path);
    void readHparams();
    void readTensors();
    const ggml::GgmlTensor& matrix(const std::string& name, int64_t in, int64_t out) const;
    const float* vector(const std::string& name, int64_t n) const;

    std::unique_ptr<ggml::GgufFile> file_;
    DiarizationHparams hp_;
    const float* melFilters_ = nullptr;
    const ggml::GgmlTensor* stack_ = nullptr;
    const float *embedNormW_ = nullptr, *embedNormB_ = nullptr, *finalNormW_ = nullptr, *finalNormB_ = nullptr;
    std::vector<DiarizationLayer> layers_;
    const ggml::GgmlTensor* proj_ = nullptr;
    const float* projBias_ = nullptr;
    ggml::GgmlTensor upsample_;
    const float* upsampleBias_ = nullptr;
    const ggml::GgmlTensor *dense_ = nullptr, *speakerOut_ = nullptr;
    const float *denseBias_ = nullptr, *speakerOutBias_ = nullptr;
    const float* silence_ = nullptr;
    mutable std::mutex packing_;
    mutable std::vector<PackedLayer> packedLayers_;
    struct PackedRelease {
        size_t bytes;
        void operator()(uint8_t* p) const noexcept { ggml::releaseHugePages(p, bytes); }
    };
    mutable std::unique_ptr<uint8_t, PackedRelease> packedBytes_{nullptr, PackedRelease{0}};
    mutable bool packed_ = false;
};

}  // namespace mb
