#pragma once

#include "runtimes/ggml/GgmlType.h"
#include "runtimes/whisper/WhisperModel.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mb {

// Writes Whisper models in the ggml file format, with random weights: the test
// models of the runtime's tests and the models of real sizes its benchmark times.
// Records stay editable before writing, so tests can damage a file on purpose.
class WhisperModelWriter {
public:
    struct Tensor {
        std::string name;
        int32_t type = 0;            // as stored; need not be a known type
        std::vector<int32_t> ne;     // fastest-varying first
        float stddev = 0.0f;         // random normal values of this spread...
        float constant = 0.0f;       // ...or this value everywhere when stddev is 0
        uint32_t seed = 0;
        int64_t truncateTo = -1;     // write only this many data bytes (a damaged file)
        // Rows (of ne[0] values) that hold one value throughout instead, in f32 and f16 tensors:
        // a test can make one token's logit stand out.
        std::map<int64_t, float> rowConstants;
    };

    // Every tensor of a model with these hyper-parameters; `matrixType` picks the
    // type of each two-dimensional weight by name (convolutions and positional
    // embeddings stay f16/f32). Weights are N(0, stddev²), the token embedding
    // N(0, (4·stddev)²), norms 1 and 0.
    WhisperModelWriter(const WhisperHyperParameters& hp, uint32_t seed, float stddev,
                       const std::function<ggml::GgmlType(const std::string&)>& matrixType);

    WhisperHyperParameters hparams;
    int32_t magic = 0x67676d6c;
    std::vector<float> melFilters;      // n_mels x 201 (a Slaney-style filterbank)
    std::vector<std::string> vocabulary;
    std::vector<Tensor> tensors;

    Tensor* find(const std::string& name);
    void remove(const std::string& name);

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::string& path) const;
};

// Hyper-parameters of a multilingual model of the given widths and depths (1500 audio
// positions, 448 text positions).
WhisperHyperParameters whisperHyperParameters(int32_t state, int32_t heads, int32_t audioLayers, int32_t textLayers,
                                              int32_t nMels = 80, int32_t nVocab = 51865);

// Hyper-parameters of a published model shape by name ("tiny", "base", "small", "medium",
// "large-v3-turbo"), or nothing for another name.
std::optional<WhisperHyperParameters> whisperShape(const std::string& name);
// The names whisperShape knows, smallest first.
std::vector<std::string> whisperShapeNames();

// A mel filterbank of n_mels triangles over 0..8 kHz (Slaney scale, area-normalised)
// for a 400-point FFT at 16 kHz: n_mels rows of 201.
std::vector<float> slaneyMelFilters(int nMels);

}  // namespace mb
