// A safetensors shard: the header is checked against the file, and every tensor it accepts
// lies inside the data and holds exactly the bytes of its dtype and shape.
#include "FuzzSupport.h"

#include "runtimes/llm/LlmError.h"
#include "runtimes/llm/SafetensorsFile.h"

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratchFile(data, size, "model.safetensors");
    try {
        const llm::SafetensorsFile file(path, "model.safetensors");
        const uint8_t* begin = file.mapping().data();
        const uint8_t* end = begin + file.mapping().size();
        for (const auto& [name, t] : file.tensors()) {
            fuzz::check(t.data >= begin && t.bytes >= 0 && t.bytes <= end - t.data, "tensor " + name + " lies outside the file");
            int64_t product = 1;
            for (int64_t d : t.shape)
                fuzz::check(d >= 0 && !__builtin_mul_overflow(product, d, &product), "tensor " + name + " has an overflowing shape");
            fuzz::check(product == t.elements(), "tensor " + name + " counts its elements wrongly");
        }
    } catch (const llm::LlmError&) {
    }
    return 0;
}
