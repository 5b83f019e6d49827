#pragma once

#include "runtimes/ggml/GgufFile.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace mb {

// The hyper-parameters a Parakeet TDT file declares, as this runtime reads them.
struct ParakeetHparams {
    int dModel = 1024;
    int nLayers = 24;
    int nHeads = 8;
    int dFf = 4096;
    int convKernel = 9;
    int subsamplingFactor = 8;
    int subsamplingChannels = 256;
    int featIn = 128;
    int posEmbMaxLen = 5000;
    bool xscaling = false;

    int sampleRate = 16000;
    int nFft = 512;
    int windowLength = 400;  // samples
    int hopLength = 160;     // samples
    float preemph = 0.97f;

    int vocabSize = 8193;  // pieces + blank
    int blankId = 8192;
    int predEmbed = 640;
    int predHidden = 640;
    int predLayers = 2;
    int jointDim = 640;
    int maxSymbolsPerStep = 10;
    std::vector<int> durations{0, 1, 2, 3, 4};

    int headDim() const { return dModel / nHeads; }
    // Classes the joint scores: every piece, blank, then one per duration.
    int jointOutputs() const { return vocabSize + int(durations.size()); }
};

// One FastConformer block's weights. Matrices stay in the mapping; the depthwise kernel
// is stored with the batch norm folded in (kernel scaled per channel plus a bias).
struct ParakeetLayer {
    const float *normFf1W, *normFf1B, *normAttW, *normAttB, *normConvW, *normConvB, *normFf2W, *normFf2B, *normOutW,
        *normOutB;
    const ggml::GgmlTensor *ff1Up, *ff1Down, *ff2Up, *ff2Down;
    const ggml::GgmlTensor *q, *k, *v, *out, *pos;
    const float *posBiasU, *posBiasV;  // [head][headDim]
    const ggml::GgmlTensor *pointwise1, *pointwise2;
    std::vector<float> depthwise;      // [tap][channel], batch norm folded in
    std::vector<float> depthwiseBias;  // [channel]
};

// A Parakeet TDT model read from its GGUF file: validated hyper-parameters, the weight
// matrices (memory-mapped; the small f32 tensors copied), the vocabulary and the mel filterbank. Immutable after load; any
// number of threads may read it.
class ParakeetModel {
public:
    // Throws ggml::GgmlError naming the file and the problem when it is damaged or is not
    // a model this runtime can run.
    static std::shared_ptr<const ParakeetModel> load(const std::string& path);

    const ParakeetHparams& hparams() const { return hp_; }
    const std::string& path() const { return file_->path(); }
    const ggml::GgufFile& file() const { return *file_; }

    // Piece strings by token id (the blank has none).
    const std::vector<std::string>& pieces() const { return pieces_; }
    // The mel filterbank, [mel][bin] with nFft/2 + 1 bins.
    const float* melFilters() const { return melFilters_; }

    // Subsampling convolutions in f32: conv0/2/5 are [channel][3][3], conv3/6 [out][in].
    const std::vector<float>& subConv(int index) const;
    const float* subBias(int index) const;
    const ggml::GgmlTensor& subOut() const { return *subOut_; }
    const float* subOutBias() const { return subOutBias_; }

    const std::vector<ParakeetLayer>& layers() const { return layers_; }

    const ggml::GgmlTensor& embedding() const { return *embed_; }
    const ggml::GgmlTensor& lstmIh(int layer) const { return *lstmIh_[size_t(layer)]; }
    const ggml::GgmlTensor& lstmHh(int layer) const { return *lstmHh_[size_t(layer)]; }
    // b_ih + b_hh of a layer.
    const std::vector<float>& lstmBias(int layer) const { return lstmBias_[size_t(layer)]; }
    const ggml::GgmlTensor& jointPred() const { return *jointPred_; }
    const float* jointPredBias() const { return jointPredBias_; }
    const ggml::GgmlTensor& jointEnc() const { return *jointEnc_; }
    const float* jointEncBias() const { return jointEncBias_; }
    const ggml::GgmlTensor& jointOut() const { return *jointOut_; }
    const float* jointOutBias() const { return jointOutBias_; }

private:
    explicit ParakeetModel(const std::string& path);
    void readHparams();
    void readTensors();
    void checkPositionTable() const;
    const ggml::GgmlTensor& expect(const std::string& name, std::initializer_list<int64_t> ne, bool matrix) const;
    const float* vector(const std::string& name, int64_t n);
    const float* floats(const ggml::GgmlTensor& t);
    std::vector<float> toFloats(const ggml::GgmlTensor& t) const;

    std::unique_ptr<ggml::GgufFile> file_;
    ParakeetHparams hp_;
    std::vector<std::string> pieces_;
    std::list<std::vector<float>> copies_;  // the small f32 tensors, out of the mapping
    const float* melFilters_ = nullptr;
    std::vector<float> subConv_[7];
    const float* subBias_[7] = {};
    const ggml::GgmlTensor* subOut_ = nullptr;
    const float* subOutBias_ = nullptr;
    std::vector<ParakeetLayer> layers_;
    const ggml::GgmlTensor* embed_ = nullptr;
    std::vector<const ggml::GgmlTensor*> lstmIh_, lstmHh_;
    std::vector<std::vector<float>> lstmBias_;
    const ggml::GgmlTensor *jointPred_ = nullptr, *jointEnc_ = nullptr, *jointOut_ = nullptr;
    const float *jointPredBias_ = nullptr, *jointEncBias_ = nullptr, *jointOutBias_ = nullptr;
};

}  // namespace mb
