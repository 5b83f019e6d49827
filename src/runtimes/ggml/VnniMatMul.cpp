// Compiled with AVX-512 VNNI enabled; only reached after vnniAvailable().
#include "runtimes/ggml/VnniMatMul.h"

#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace mb::ggml {

namespace {

constexpr int kLanes = 16;           // outputs per vector
constexpr int kBlock = 32;           // inputs per q8_0 block
constexpr int kQuads = kBlock / 4;   // four-byte groups per block
constexpr int64_t kQ8Bytes = 34;     // half scale, 32 levels
constexpr int kRows = 4;             // input rows per kernel pass
// One packed block of 16 outputs: for each four-byte group, the 16 outputs' bytes side by
// side (one vector); then the 16 corrections for the unsigned inputs; then the 16 scales.
constexpr int64_t kPackedBlock = kQuads * 64 + 64 + 64;
constexpr int64_t kCorrections = kQuads * 64;
constexpr int64_t kScales = kCorrections + 64;

bool chooseVnni() {
    if (activeCpuLevel() != CpuLevel::avx512) return false;
    if (const char* forced = std::getenv("MB_GGML_CPU")) {
        const std::string_view f(forced);
        if (f != "amx" && f != "vnni") return false;
    }
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vnni");
}

// One input row in blocks of 32: levels -127..127 stored plus 128 (the instruction takes
// unsigned bytes on this side), and the block's scale.
void quantiseRow(const float* x, int64_t K, uint8_t* q, float* scales) {
    const __m512i offset = _mm512_set1_epi32(128);
    for (int64_t b = 0; b < K / kBlock; ++b) {
        const __m512 v0 = _mm512_loadu_ps(x + b * kBlock), v1 = _mm512_loadu_ps(x + b * kBlock + 16);
        const float amax = _mm512_reduce_max_ps(_mm512_max_ps(_mm512_abs_ps(v0), _mm512_abs_ps(v1)));
        const __m512 inv = _mm512_set1_ps(amax > 0.0f ? 127.0f / amax : 0.0f);
        const __m512i i0 = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(v0, inv)), offset);
        const __m512i i1 = _mm512_add_epi32(_mm512_cvtps_epi32(_mm512_mul_ps(v1, inv)), offset);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBlock), _mm512_cvtepi32_epi8(i0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + b * kBlock + 16), _mm512_cvtepi32_epi8(i1));
        scales[b] = amax / 127.0f;
    }
}

// The 16 weight rows starting at `rows0`, every block, in the packed layout.
void packGroup(const uint8_t* rows0, int64_t rowBytes, int64_t blocks, uint8_t* out) {
    const __m512i index = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                             _mm512_set1_epi32(int(rowBytes)));
    const __m512i ones = _mm512_set1_epi8(1);
    for (int64_t b = 0; b < blocks; ++b) {
        const uint8_t* base = rows0 + b * kQ8Bytes;
        uint8_t* dst = out + b * kPackedBlock;
        __m512i sum = _mm512_setzero_si512();
        for (int q = 0; q < kQuads; ++q) {
            const __m512i v = _mm512_i32gather_epi32(index, base + 2 + 4 * q, 1);
            _mm512_storeu_si512(dst + q * 64, v);
            sum = _mm512_dpbusd_epi32(sum, ones, v);
        }
        // The offset inputs add 128 times each output's level sum; start from its negative.
        _mm512_storeu_si512(dst + kCorrections, _mm512_sub_epi32(_mm512_setzero_si512(), _mm512_slli_epi32(sum, 7)));
        const __m512i halves = _mm512_i32gather_epi32(index, base, 1);
        _mm512_storeu_ps(dst + kScales, _mm512_cvtph_ps(_mm512_cvtepi32_epi16(halves)));
    }
}

// kRows input rows times NR groups of 16 outputs, over every block.
template <int NR>
void kernel(const uint8_t* q, int64_t K, const float* inScales, int64_t blocks, const uint8_t* packed,
            int64_t groupBytes, float* c, int64_t ldc, int64_t validRows, const float* bias) {
    __m512 sums[kRows][NR];
    for (auto& row : sums)
        for (auto& s : row) s = _mm512_setzero_ps();
    for (int64_t b = 0; b < blocks; ++b) {
        const uint8_t* blockOf[NR];
        __m512i acc[kRows][NR];
        for (int j = 0; j < NR; ++j) {
            blockOf[j] = packed + j * groupBytes + b * kPackedBlock;
            const __m512i start = _mm512_loadu_si512(blockOf[j] + kCorrections);
            for (int r = 0; r < kRows; ++r) acc[r][j] = start;
        }
        for (int g = 0; g < kQuads; ++g) {
            __m512i wv[NR];
            for (int j = 0; j < NR; ++j) wv[j] = _mm512_loadu_si512(blockOf[j] + g * 64);
            for (int r = 0; r < kRows; ++r) {
                int32_t four;
                std::memcpy(&four, q + r * K + b * kBlock + g * 4, 4);
                const __m512i x = _mm512_set1_epi32(four);
                for (int j = 0; j < NR; ++j) acc[r][j] = _mm512_dpbusd_epi32(acc[r][j], x, wv[j]);
            }
        }
        for (int j = 0; j < NR; ++j) {
            const __m512 ws = _mm512_loadu_ps(blockOf[j] + kScales);
            for (int r = 0; r < kRows; ++r) {
                const __m512 scale = _mm512_mul_ps(ws, _mm512_set1_ps(inScales[r * blocks + b]));
                sums[r][j] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc[r][j]), scale, sums[r][j]);
            }
        }
    }
    for (int64_t r = 0; r < validRows; ++r) {
        for (int j = 0; j < NR; ++j) {
            const __m512 b = bias ? _mm512_loadu_ps(bias + j * kLanes) : _mm512_setzero_ps();
            _mm512_storeu_ps(c + r * ldc + j * kLanes, _mm512_add_ps(sums[r][j], b));
        }
    }
}

}  // namespace

bool vnniAvailable() {
    static const bool available = chooseVnni();
    return available;
}

bool vnniMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
    const int64_t n = w.rows(), K = w.ne[0];
    if (!vnniAvailable() || w.type != GgmlType::q8_0 || rows <= 0 || n % kLanes != 0 || K % kBlock != 0) return false;
    useSingleThreadedBlas();  // its idle threads would otherwise compete with the pool
    const int64_t blocks = K / kBlock;

    // The inputs quantised once per product, padded with zero rows (level 0, scale 0).
    const int64_t padded = (rows + kRows - 1) / kRows * kRows;
    thread_local std::vector<uint8_t> levels;
    thread_local std::vector<float> scales;
    levels.resize(size_t(padded * K));
    scales.resize(size_t(padded * blocks));
    uint8_t* const q = levels.data();  // the workers see their own thread_local, not this one
    float* const qs = scales.data();
    pool.parallelFor(padded, [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) {
            if (r < rows) {
                quantiseRow(a + r * lda, K, q + r * K, qs + r * blocks);
            } else {
                std::fill(q + r * K, q + (r + 1) * K, uint8_t(128));
                std::fill(qs + r * blocks, qs + (r + 1) * blocks, 0.0f);
            }
        }
    });

    // Each thread takes one panel of outputs (whole groups of 16, an even number where it
    // can), packs its weights once and runs every input row past them; the panel stays in
    // the core's second-level cache.
    const int64_t groups = n / kLanes;
    const int64_t threads = pool.size();
    const int64_t panelGroups = ((groups + threads - 1) / threads + 1) / 2 * 2;
    const int64_t panels = (groups + panelGroups - 1) / panelGroups;
    const int64_t rowBytes = w.rowBytes();
    const int64_t groupBytes = blocks * kPackedBlock;
    pool.parallelForDynamic(panels, 1, [&](int64_t p, int64_t, int) {
        const int64_t g0 = p * panelGroups, gn = std::min(panelGroups, groups - g0);
        thread_local std::vector<uint8_t> packed;
        packed.resize(size_t(gn * groupBytes));
        for (int64_t g = 0; g < gn; ++g)
            packGroup(w.data + (g0 + g) * kLanes * rowBytes, rowBytes, blocks, packed.data() + g * groupBytes);
        for (int64_t m0 = 0; m0 < padded; m0 += kRows) {
            const int64_t valid = std::min<int64_t>(kRows, rows - m0);
            for (int64_t g = 0; g < gn; g += 2) {
                const int64_t col = (g0 + g) * kLanes;
                const float* b = bias ? bias + col : nullptr;
                const uint8_t* pg = packed.data() + g * groupBytes;
                if (g + 1 < gn)
                    kernel<2>(q + m0 * K, K, qs + m0 * blocks, blocks, pg, groupBytes, c + m0 * ldc + col, ldc, valid, b);
                else
                    kernel<1>(q + m0 * K, K, qs + m0 * blocks, blocks, pg, groupBytes, c + m0 * ldc + col, ldc, valid, b);
            }
        }
    });
    return true;
}

}  // namespace mb::ggml
