#pragma once

#include "runtimes/diarization/DiarizationModel.h"
#include "runtimes/ggml/GgufWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mb {

// Writes random Nemotron 3 Diarization models in the published GGUF layout (every key,
// tensor names, shapes and types, 32-byte alignment) for tests and benchmarks. Weights are
// random but scaled so activations stay in a sane range; the filterbank is the real formula.
// Hooks let a test damage the metadata or the tensor list. Any thread.
class DiarizationModelWriter {
public:
    DiarizationModelWriter(DiarizationHparams hp, uint32_t seed);

    // Small sizes that exercise every path quickly (the cache constants are the real ones).
    static DiarizationHparams tinyHparams();
    // The published model's sizes.
    static DiarizationHparams fullHparams();

    std::function<void(ggml::GgufMetadata&)> editMetadata;
    std::function<void(std::vector<ggml::GgufTensorSpec>&)> editTensors;

    void write(const std::string& path) const;

private:
    DiarizationHparams hp_;
    uint32_t seed_;
};

}  // namespace mb
