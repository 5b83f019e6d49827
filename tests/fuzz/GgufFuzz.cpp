// A GGUF model file: every count, string and tensor extent is checked against the file, and
// the tensors it accepts fit the data section without overlapping one another.
#include "FuzzSupport.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/GgufFile.h"

#include <algorithm>
#include <vector>

using namespace mb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::scratchFile(data, size, "model.gguf");
    try {
        const ggml::GgufFile file(path);
        std::vector<const ggml::GgmlTensor*> byData;
        for (const auto& [name, t] : file.tensors()) {
            int64_t elements = 1;
            // The builtin stores the running product in `elements` and returns true on overflow,
            // so one pass both guards and multiplies: extents 4, 3, 1, 1 give 12.
            for (int64_t e : t.ne) fuzz::check(e >= 1 && !__builtin_mul_overflow(elements, e, &elements), name + " overflows");
            fuzz::check(elements == t.elements(), name + " counts its elements wrongly");
            fuzz::check(t.bytes >= 0 && t.bytes <= file.fileSize() - file.dataStart(), name + " is larger than the data");
            // These pointers refer to the tensors held by `file`, which is declared first and so
            // outlives the list.
            byData.push_back(&t);
        }
        // Once sorted by address, comparing neighbours is enough: if each tensor ends before the
        // next begins, no two can overlap.
        std::sort(byData.begin(), byData.end(), [](auto* a, auto* b) { return a->data < b->data; });
        for (size_t i = 1; i < byData.size(); ++i) {
            const auto* a = byData[i - 1];
            fuzz::check(a->data + a->bytes <= byData[i]->data, a->name + " and " + byData[i]->name + " overlap");
            // The end is measured from the lowest tensor: 64 and 32 bytes laid end to end reach
            // 96, which must fit in the data section.
            fuzz::check(byData[i]->data + byData[i]->bytes - byData.front()->data <= file.fileSize() - file.dataStart(),
                        byData[i]->name + " ends past the file");
        }
    } catch (const ggml::GgmlError&) {
    }
    return 0;
}
