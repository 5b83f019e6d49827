// Compiled with the tile instructions enabled; only reached after tilesAvailable().
#include "runtimes/ggml/TileMatMul.h"

#include "runtimes/ggml/Kernels.h"

#include <cpuid.h>
#include <immintrin.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace mb::ggml {

namespace {

// Linux keeps the tile registers out of a process's saved state until it asks for them.
constexpr long kArchRequestPermission = 0x1023;  // ARCH_REQ_XCOMP_PERM
constexpr long kTileDataFeature = 18;            // XFEATURE_XTILEDATA

constexpr int kTile = 16;      // rows of a tile, and float columns of a sum tile
constexpr int kStep = 32;      // bfloat16 inputs per tile row
constexpr int kPanelHalves = kTile * kStep;  // one packed weight tile

bool processorHasTiles() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27))) return false;  // OSXSAVE
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool tile = d & (1u << 24), bf16 = d & (1u << 22);
    if (!tile || !bf16) return false;
    unsigned lo = 0, hi = 0;
    asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & (3u << 17)) != (3u << 17)) return false;  // the system saves tile state
    return syscall(SYS_arch_prctl, kArchRequestPermission, kTileDataFeature) == 0;
}

bool chooseTiles() {
    if (activeCpuLevel() != CpuLevel::avx512) return false;
    if (const char* forced = std::getenv("MB_GGML_CPU"); forced && std::string_view(forced) != "amx") return false;
    return processorHasTiles();
}

struct alignas(64) TileConfig {
    uint8_t palette;
    uint8_t startRow;
    uint8_t reserved[14];
    uint16_t bytesPerRow[16];
    uint8_t rows[16];
};

// Eight tiles of 16 rows x 64 bytes: sums 0-3, inputs 4-5, weights 6-7.
void configureTiles() {
    TileConfig config{};
    config.palette = 1;
    for (int i = 0; i < 8; ++i) {
        config.bytesPerRow[i] = 64;
        config.rows[i] = kTile;
    }
    _tile_loadconfig(&config);
}

// Round to nearest even; the values here are finite.
inline __m256i toBf16(__m512 v) {
    __m512i u = _mm512_castps_si512(v);
    const __m512i odd = _mm512_and_si512(_mm512_srli_epi32(u, 16), _mm512_set1_epi32(1));
    u = _mm512_add_epi32(u, _mm512_add_epi32(odd, _mm512_set1_epi32(0x7fff)));
    return _mm512_cvtepi32_epi16(_mm512_srli_epi32(u, 16));
}

void toBf16Row(const float* x, uint16_t* y, int64_t n) {
    for (int64_t i = 0; i < n; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + i), toBf16(_mm512_loadu_ps(x + i)));
}

// Weight rows [n0, n0 + groups * 16) as tiles: for each group of 16 outputs and each step
// of 32 inputs, row r of the tile holds inputs 2r and 2r + 1 of the 16 outputs side by side.
void packWeights(const GgmlTensor& w, int64_t n0, int64_t groups, std::vector<uint32_t>& packed) {
    const int64_t K = w.ne[0], steps = K / kStep, rowBytes = w.rowBytes();
    const auto& kt = kernels();
    thread_local std::vector<float> decoded;
    thread_local std::vector<uint16_t> halves;
    decoded.resize(size_t(K));
    halves.resize(size_t(K));
    packed.resize(size_t(groups * steps * kPanelHalves / 2));
    for (int64_t g = 0; g < groups; ++g) {
        uint32_t* group = packed.data() + g * steps * (kPanelHalves / 2);
        for (int col = 0; col < kTile; ++col) {
            kt.toFloat(w.type, w.data + (n0 + g * kTile + col) * rowBytes, decoded.data(), K);
            toBf16Row(decoded.data(), halves.data(), K);
            const auto* pairs = reinterpret_cast<const uint32_t*>(halves.data());
            for (int64_t s = 0; s < steps; ++s) {
                uint32_t* tile = group + s * (kPanelHalves / 2) + col;
                const uint32_t* src = pairs + s * kTile;
                for (int r = 0; r < kTile; ++r) tile[r * kTile] = src[r];
            }
        }
    }
}

// Writes one 16 x 16 sum tile's valid rows to c, adding the bias.
void storeSums(const float* sums, float* c, int64_t ldc, int64_t validRows, const float* bias) {
    const __m512 b = bias ? _mm512_loadu_ps(bias) : _mm512_setzero_ps();
    for (int64_t r = 0; r < validRows; ++r) _mm512_storeu_ps(c + r * ldc, _mm512_add_ps(_mm512_load_ps(sums + r * kTile), b));
}

}  // namespace

bool tilesAvailable() {
    static const bool available = chooseTiles();
    return available;
}

bool tileMatMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                float* c, int64_t ldc) {
    const int64_t n = w.rows(), K = w.ne[0];
    if (!tilesAvailable() || rows <= 0 || n % kTile != 0 || K % kStep != 0) return false;

    // The inputs in bfloat16, padded with zero rows to a whole number of tile pairs.
    const int64_t rowTiles = (rows + kTile - 1) / kTile;
    const int64_t paddedRows = (rowTiles + 1) / 2 * 2 * kTile;
    thread_local std::vector<uint16_t> inputs;
    inputs.resize(size_t(paddedRows * K));
    uint16_t* const in = inputs.data();  // the workers see their own thread_local, not this one
    pool.parallelFor(paddedRows, [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) {
            uint16_t* dst = in + r * K;
            if (r < rows) toBf16Row(a + r * lda, dst, K);
            else std::fill(dst, dst + K, uint16_t(0));
        }
    });

    // Each thread takes one panel of outputs (whole groups, an even number where it can),
    // packs its weights once and multiplies every input row by them. The panel stays in the
    // core's second-level cache while the input pairs stream past it.
    const int64_t groups = n / kTile;
    const int64_t threads = pool.size();
    const int64_t panelGroups = ((groups + threads - 1) / threads + 1) / 2 * 2;
    const int64_t panels = (groups + panelGroups - 1) / panelGroups;
    const int64_t steps = K / kStep;
    const int64_t strideA = K * int64_t(sizeof(uint16_t));
    const int64_t tileWords = kPanelHalves / 2;
    pool.parallelForDynamic(panels, 1, [&](int64_t p, int64_t, int) {
        const int64_t g0 = p * panelGroups, gn = std::min(panelGroups, groups - g0);
        thread_local std::vector<uint32_t> packed;
        packWeights(w, g0 * kTile, gn, packed);
        configureTiles();
        alignas(64) float sums[4][kTile * kTile];
        for (int64_t m0 = 0; m0 < paddedRows; m0 += 2 * kTile) {
            const uint16_t* a0 = in + m0 * K;
            const uint16_t* a1 = a0 + kTile * K;
            for (int64_t g = 0; g < gn; g += 2) {
                const bool pair = g + 1 < gn;
                const uint32_t* b0 = packed.data() + g * steps * tileWords;
                const uint32_t* b1 = b0 + steps * tileWords;
                _tile_zero(0);
                _tile_zero(1);
                _tile_zero(2);
                _tile_zero(3);
                if (pair) {
                    for (int64_t s = 0; s < steps; ++s) {
                        _tile_loadd(4, a0 + s * kStep, strideA);
                        _tile_loadd(5, a1 + s * kStep, strideA);
                        _tile_loadd(6, b0 + s * tileWords, 64);
                        _tile_loadd(7, b1 + s * tileWords, 64);
                        _tile_dpbf16ps(0, 4, 6);
                        _tile_dpbf16ps(1, 4, 7);
                        _tile_dpbf16ps(2, 5, 6);
                        _tile_dpbf16ps(3, 5, 7);
                    }
                } else {
                    for (int64_t s = 0; s < steps; ++s) {
                        _tile_loadd(4, a0 + s * kStep, strideA);
                        _tile_loadd(5, a1 + s * kStep, strideA);
                        _tile_loadd(6, b0 + s * tileWords, 64);
                        _tile_dpbf16ps(0, 4, 6);
                        _tile_dpbf16ps(2, 5, 6);
                    }
                }
                _tile_stored(0, sums[0], 64);
                _tile_stored(2, sums[2], 64);
                if (pair) {
                    _tile_stored(1, sums[1], 64);
                    _tile_stored(3, sums[3], 64);
                }
                const int64_t col = (g0 + g) * kTile;
                const int64_t valid0 = std::clamp<int64_t>(rows - m0, 0, kTile);
                const int64_t valid1 = std::clamp<int64_t>(rows - m0 - kTile, 0, kTile);
                for (int half = 0; half < (pair ? 2 : 1); ++half) {
                    const int64_t cc = col + half * kTile;
                    const float* bb = bias ? bias + cc : nullptr;
                    if (valid0 > 0) storeSums(sums[half], c + m0 * ldc + cc, ldc, valid0, bb);
                    if (valid1 > 0) storeSums(sums[2 + half], c + (m0 + kTile) * ldc + cc, ldc, valid1, bb);
                }
            }
        }
        _tile_release();
    });
    return true;
}

}  // namespace mb::ggml
