#pragma once

#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/ggml/MappedFile.h"
#include "runtimes/whisper/WhisperVocabulary.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mb {

namespace ggml {
class ThreadPool;
}

struct WhisperHyperParameters {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;
};

struct WhisperNorm {
    std::vector<float> weight, bias;
};

// A linear map used in place from the mapped file, its bias (if any) as floats.
struct WhisperLinear {
    const ggml::GgmlTensor* weight = nullptr;
    std::vector<float> bias;
    const float* biasOrNull() const { return bias.empty() ? nullptr : bias.data(); }
};

struct WhisperAttention {
    WhisperLinear query, key, value, out;
};

struct WhisperEncoderLayer {
    WhisperNorm attnLn;
    WhisperAttention attn;
    WhisperNorm mlpLn;
    WhisperLinear fc1, fc2;
};

struct WhisperDecoderLayer {
    WhisperNorm attnLn;
    WhisperAttention attn;
    WhisperNorm crossLn;
    WhisperAttention cross;
    WhisperNorm mlpLn;
    WhisperLinear fc1, fc2;
};

// A Whisper model read from a ggml file: the mapping stays open for the model's
// life and the matrices are used where they lie. Immutable after load, so any
// number of threads may read it.
class WhisperModel {
public:
    // Reads and checks the whole file; throws ggml::GgmlError naming the file and
    // the problem.
    static std::unique_ptr<WhisperModel> load(const std::string& path);

    const std::string& path() const { return file_->path(); }
    const WhisperHyperParameters& hparams() const { return hparams_; }
    const WhisperVocabulary& vocabulary() const { return vocabulary_; }
    // n_mels rows of melBins() filter weights.
    const std::vector<float>& melFilters() const { return melFilters_; }
    int32_t melBins() const { return melBins_; }
    int64_t fileBytes() const { return file_->size(); }
    // Reads one byte of every page of the mapped file, spread over the pool: the first read of
    // each page of a new mapping can cost far more than any later one (microseconds a page on
    // virtual machines), and a load should pay it, not the first window.
    void touchPages(ggml::ThreadPool& pool) const;

    // The convolutions as linear maps over (input channel, tap) rows.
    ggml::GgmlTensor conv1, conv2;
    std::vector<float> conv1Bias, conv2Bias;
    std::vector<float> encoderPosition;  // n_audio_ctx x n_audio_state
    std::vector<WhisperEncoderLayer> encoderLayers;
    WhisperNorm encoderLn;
    const ggml::GgmlTensor* tokenEmbedding = nullptr;  // n_vocab x n_text_state
    std::vector<float> decoderPosition;  // n_text_ctx x n_text_state
    std::vector<WhisperDecoderLayer> decoderLayers;
    WhisperNorm decoderLn;

private:
    WhisperModel() = default;

    std::unique_ptr<ggml::MappedFile> file_;
    std::map<std::string, ggml::GgmlTensor> tensors_;
    WhisperHyperParameters hparams_;
    WhisperVocabulary vocabulary_;
    std::vector<float> melFilters_;
    int32_t melBins_ = 0;
};

}  // namespace mb
