// The ggml reader: a stream of tensor records as Whisper model files end with, and a whole
// Whisper model file. Every tensor the reader accepts lies inside the input.
#include "FuzzSupport.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/GgmlReader.h"
#include "runtimes/whisper/WhisperModel.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        ggml::GgmlReader r("tensors.bin", data, int64_t(size));
        for (const auto& [name, t] : r.readTensors()) {
            fuzz::check(t.data >= data && t.bytes >= 0 && t.data + t.bytes <= data + size, name + " lies outside the input");
            fuzz::check(t.bytes == t.rows() * t.rowBytes(), name + " has the wrong byte count");
        }
    } catch (const ggml::GgmlError&) {
    }
    const std::string path = fuzz::scratchFile(data, size, "ggml-model.bin");
    try {
        (void)WhisperModel::load(path);
    } catch (const ggml::GgmlError&) {
    }
    return 0;
}
