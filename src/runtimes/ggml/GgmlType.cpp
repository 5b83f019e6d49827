#include "runtimes/ggml/GgmlType.h"

#include <limits>

namespace mb::ggml {

std::optional<GgmlType> ggmlTypeFromId(int32_t id) {
    switch (id) {
    case 0: return GgmlType::f32;
    case 1: return GgmlType::f16;
    case 2: return GgmlType::q4_0;
    case 3: return GgmlType::q4_1;
    case 6: return GgmlType::q5_0;
    case 7: return GgmlType::q5_1;
    case 8: return GgmlType::q8_0;
    default: return std::nullopt;
    }
}

std::string ggmlTypeName(GgmlType type) {
    switch (type) {
    case GgmlType::f32: return "f32";
    case GgmlType::f16: return "f16";
    case GgmlType::q4_0: return "q4_0";
    case GgmlType::q4_1: return "q4_1";
    case GgmlType::q5_0: return "q5_0";
    case GgmlType::q5_1: return "q5_1";
    case GgmlType::q8_0: return "q8_0";
    }
    return "unknown";
}

int64_t ggmlBlockValues(GgmlType type) {
    switch (type) {
    case GgmlType::f32:
    case GgmlType::f16: return 1;
    default: return 32;
    }
}

int64_t ggmlBlockBytes(GgmlType type) {
    switch (type) {
    case GgmlType::f32: return 4;
    case GgmlType::f16: return 2;
    case GgmlType::q4_0: return 2 + 16;
    case GgmlType::q4_1: return 2 + 2 + 16;
    case GgmlType::q5_0: return 2 + 4 + 16;
    case GgmlType::q5_1: return 2 + 2 + 4 + 16;
    case GgmlType::q8_0: return 2 + 32;
    }
    return 0;
}

std::optional<int64_t> ggmlRowBytes(GgmlType type, int64_t n) {
    const int64_t per = ggmlBlockValues(type);
    if (n < 0 || n % per != 0) return std::nullopt;
    const int64_t blocks = n / per;
    if (blocks > std::numeric_limits<int64_t>::max() / ggmlBlockBytes(type)) return std::nullopt;
    return blocks * ggmlBlockBytes(type);
}

}  // namespace mb::ggml
