#pragma once

#include "runtimes/parakeet/ParakeetModel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mb {

// Writes random Parakeet TDT models in the published GGUF layout (keys, tensor names,
// shapes and types, 32-byte alignment unless the metadata says otherwise) for tests and benchmarks. Weights are random but
// scaled so activations stay in a sane range; the filterbank and positional table are the
// real formulas. Hooks let a test damage the metadata or a tensor. Any thread.
class ParakeetModelWriter {
public:
    ParakeetModelWriter(ParakeetHparams hp, uint32_t seed);

    // Small sizes that exercise every path quickly.
    static ParakeetHparams tinyHparams();
    // The published model's sizes.
    static ParakeetHparams fullHparams();

    struct Tensor {
        std::string name;
        ggml::GgmlType type;
        std::vector<int64_t> ne;
        enum class Fill { linear, norm, bias, small, variance, positions, filters, embedding } fill;
        int64_t fanIn = 1;
    };
    using Metadata = std::vector<std::pair<std::string, ggml::GgufValue>>;

    // Pieces by id (as many as the blank id); default: control pieces, marked and bare
    // letters, punctuation and byte pieces.
    std::vector<std::string> pieces;
    // Change what is written: keys in order, tensors in order (their offsets follow).
    std::function<void(Metadata&)> editMetadata;
    std::function<void(std::vector<Tensor>&)> editTensors;

    void write(const std::string& path) const;

private:
    ParakeetHparams hp_;
    uint32_t seed_;
};

}  // namespace mb
