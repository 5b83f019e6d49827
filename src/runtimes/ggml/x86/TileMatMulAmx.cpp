// The tile product of TileMatMul.h. Compiled with the tile instructions enabled and only
// reached when the CPU plan takes the tiles; like every instruction-set file it
// instantiates no library template (a weak copy built for a wider processor could serve
// every caller), so its scratch memory comes from threadScratch().
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

constexpr int kTile = 16;      // rows of a tile, and float columns of a sum tile
constexpr int kStep = 32;      // bfloat16 inputs per tile row

struct alignas(64) TileConfig {
    uint8_t palette;
    uint8_t startRow;
    uint8_t reserved[14];
    uint16_t bytesPerRow[16];
    uint8_t rows[16];
};

// Eight tiles of 16 rows x 64 bytes: sums 0-3, weights 4-5, inputs 6-7.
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

// One stored weight row in bfloat16, decoded by the row kernels.
void weightRow(const GgmlTensor& w, int64_t row, uint16_t* y, float* decoded) {
    const int64_t K = w.ne[0];
    kernels().toFloat(w.type, w.data + row * w.rowBytes(), decoded, K);
    toBf16Row(decoded, y, K);
}

// dst[r][m] = src[m][r] for 16 x 16 four-byte values, src rows `stride` values apart.
void transpose16(const uint32_t* src, int64_t stride, uint32_t* dst) {
    __m512i t[16], u[16];
    for (int i = 0; i < 16; i += 2) {
        const __m512i a = _mm512_loadu_si512(src + i * stride), b = _mm512_loadu_si512(src + (i + 1) * stride);
        t[i] = _mm512_unpacklo_epi32(a, b);
        t[i + 1] = _mm512_unpackhi_epi32(a, b);
    }
    // Within each 128-bit lane L, u[4q + j] holds column 4L + j of rows 4q..4q+3.
    for (int q = 0; q < 4; ++q) {
        u[4 * q + 0] = _mm512_unpacklo_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 1] = _mm512_unpackhi_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 2] = _mm512_unpacklo_epi64(t[4 * q + 1], t[4 * q + 3]);
        u[4 * q + 3] = _mm512_unpackhi_epi64(t[4 * q + 1], t[4 * q + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        const __m512i v = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x88), w = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xdd);
        const __m512i x = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x88), y = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xdd);
        _mm512_storeu_si512(dst + (0 + j) * 16, _mm512_shuffle_i32x4(v, x, 0x88));
        _mm512_storeu_si512(dst + (4 + j) * 16, _mm512_shuffle_i32x4(w, y, 0x88));
        _mm512_storeu_si512(dst + (8 + j) * 16, _mm512_shuffle_i32x4(v, x, 0xdd));
        _mm512_storeu_si512(dst + (12 + j) * 16, _mm512_shuffle_i32x4(w, y, 0xdd));
    }
}

// Rows of a tile that hold inputs, `left` being the inputs from the tile's first row on.
int64_t validRows(int64_t left) { return left < 0 ? 0 : left > kTile ? kTile : left; }

// Writes one 16 x 16 sum tile, held as [output][input row], to c as [input row][output],
// the valid rows only, adding the bias: each row of c is one gathered column of the tile.
void storeTransposed(const float* sums, float* c, int64_t ldc, int64_t validRows, const float* bias) {
    const __m512i column = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                              _mm512_set1_epi32(kTile));
    const __m512 b = bias ? _mm512_loadu_ps(bias) : _mm512_setzero_ps();
    for (int64_t m = 0; m < validRows; ++m)
        _mm512_storeu_ps(c + m * ldc, _mm512_add_ps(_mm512_i32gather_ps(column, sums + m, 4), b));
}

}  // namespace

namespace detail {

// Outputs a multiple of 16, inputs a multiple of 32 (checked by tileMatMul).
void tileProduct(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
                 float* c, int64_t ldc) {
    const int64_t n = w.rows(), K = w.ne[0];
    const int64_t steps = K / kStep;
    constexpr int64_t kTileWords = kTile * kTile;  // one packed input tile, in pairs

    // The weights take the tiles' row side, as stored (16 outputs x 32 inputs per tile), and
    // the inputs the column side: for each group of 16 input rows and each step of 32
    // inputs, tile row r holds inputs 2r and 2r + 1 of the 16 rows side by side. The sums
    // come out as [output][input row] and are transposed on the way to c. This way the
    // large operand, the weights, is converted in its own order; only the inputs are
    // rearranged, once per product. Zero rows pad the inputs to whole pairs of groups.
    const int64_t rowGroups = ((rows + kTile - 1) / kTile + 1) / 2 * 2;
    uint32_t* const in = static_cast<uint32_t*>(threadScratch(0, size_t(rowGroups * steps * kTileWords) * 4));
    pool.parallelForDynamic(rowGroups, 1, [&](int64_t g, int64_t, int) {
        auto* halves = static_cast<uint16_t*>(threadScratch(1, size_t(kTile * K) * 2));
        for (int m = 0; m < kTile; ++m) {
            const int64_t row = g * kTile + m;
            if (row < rows) toBf16Row(a + row * lda, halves + m * K, K);
            else std::memset(halves + m * K, 0, size_t(K) * 2);
        }
        uint32_t* group = in + g * steps * kTileWords;
        for (int64_t s = 0; s < steps; ++s)
            transpose16(reinterpret_cast<const uint32_t*>(halves + s * kStep), K / 2, group + s * kTileWords);
    });

    // Each task takes one panel of outputs (whole tiles, an even number where it can),
    // converts its weights once and multiplies every input row by them.
    const int64_t outTiles = n / kTile;
    const int64_t panelTiles = panelUnits(outTiles, pool.size(), kTile * K * 2);
    const int64_t panels = (outTiles + panelTiles - 1) / panelTiles;
    pool.parallelForDynamic(panels, 1, [&](int64_t p, int64_t, int) {
        const int64_t t0 = p * panelTiles, tn = outTiles - t0 < panelTiles ? outTiles - t0 : panelTiles;
        // Whole tiles, each 16 rows x 32 inputs in one kilobyte, so a tile load reads one
        // contiguous block instead of 16 rows a row length apart.
        auto* weights = static_cast<uint16_t*>(threadScratch(1, size_t(tn * kTile * K) * 2));
        auto* row = static_cast<uint16_t*>(threadScratch(2, size_t(K) * 2));
        auto* decoded = static_cast<float*>(threadScratch(3, size_t(K) * 4));
        for (int64_t t = 0; t < tn; ++t) {
            uint16_t* tiles = weights + t * kTile * K;
            for (int r = 0; r < kTile; ++r) {
                weightRow(w, (t0 + t) * kTile + r, row, decoded);
                for (int64_t s = 0; s < steps; ++s)
                    std::memcpy(tiles + (s * kTile + r) * kStep, row + s * kStep, kStep * sizeof(uint16_t));
            }
        }
        configureTiles();
        alignas(64) float sums[4][kTile * kTile];
        for (int64_t g = 0; g < rowGroups; g += 2) {
            const uint32_t* x0 = in + g * steps * kTileWords;
            const uint32_t* x1 = x0 + steps * kTileWords;
            const int64_t valid0 = validRows(rows - g * kTile), valid1 = validRows(rows - (g + 1) * kTile);
            for (int64_t t = 0; t < tn; t += 2) {
                const bool pair = t + 1 < tn;
                const uint16_t* w0 = weights + t * kTile * K;
                const uint16_t* w1 = w0 + kTile * K;
                _tile_zero(0);
                _tile_zero(1);
                _tile_zero(2);
                _tile_zero(3);
                if (pair) {
                    for (int64_t s = 0; s < steps; ++s) {
                        _tile_loadd(4, w0 + s * kTile * kStep, 64);
                        _tile_loadd(5, w1 + s * kTile * kStep, 64);
                        _tile_loadd(6, x0 + s * kTileWords, 64);
                        _tile_loadd(7, x1 + s * kTileWords, 64);
                        _tile_dpbf16ps(0, 4, 6);
                        _tile_dpbf16ps(1, 4, 7);
                        _tile_dpbf16ps(2, 5, 6);
                        _tile_dpbf16ps(3, 5, 7);
                    }
                } else {
                    for (int64_t s = 0; s < steps; ++s) {
                        _tile_loadd(4, w0 + s * kTile * kStep, 64);
                        _tile_loadd(6, x0 + s * kTileWords, 64);
                        _tile_loadd(7, x1 + s * kTileWords, 64);
                        _tile_dpbf16ps(0, 4, 6);
                        _tile_dpbf16ps(1, 4, 7);
                    }
                }
                _tile_stored(0, sums[0], 64);
                _tile_stored(1, sums[1], 64);
                if (pair) {
                    _tile_stored(2, sums[2], 64);
                    _tile_stored(3, sums[3], 64);
                }
                for (int half = 0; half < (pair ? 2 : 1); ++half) {
                    const int64_t col = (t0 + t + half) * kTile;
                    const float* bb = bias ? bias + col : nullptr;
                    if (valid0 > 0) storeTransposed(sums[2 * half], c + g * kTile * ldc + col, ldc, valid0, bb);
                    if (valid1 > 0) storeTransposed(sums[2 * half + 1], c + (g + 1) * kTile * ldc + col, ldc, valid1, bb);
                }
            }
        }
        _tile_release();
    });
}

}  // namespace detail

}  // namespace mb::ggml
