// The 8-bit product of VnniMatMul.inc on plain AVX2, for processors without VNNI: the
// four-byte dot product is two instructions (byte pairs summed in 16 bits, then pairs of
// those in 32), and so that the 16-bit sums cannot overflow the inputs take levels -63..63
// (offset by 64 to the unsigned side). 16 vector registers: one vector of outputs per pass.
#include "runtimes/ggml/ByteMatMul.h"
#include "runtimes/ggml/FusedProducts.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

#include "runtimes/ggml/x86/Ymm256.inc"

struct Avx2 : Ymm256<63> {
    static constexpr int kOffset = 64;
    static constexpr int kTile = 1;
    // |a| <= 127 and |b| <= 127 keep each 16-bit pair sum within range.
    static I dpbusd(I acc, I a, I b) {
        return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_maddubs_epi16(a, b), _mm256_set1_epi16(1)));
    }
};

#include "runtimes/ggml/x86/VnniMatMul.inc"

// The one-vector pass written out for 16 registers: four rows' integer and float sums, the
// weights loaded where they are used (the generic form, unrolled, keeps them all and spills).
template <>
void kernel<Avx2, 1>(const uint8_t* q, int64_t K, const float* inScales, int64_t blocks, const uint8_t* packed,
                     int64_t, float* c, int64_t ldc, int64_t validRows, const float* bias, ProductEpilogue epilogue) {
    using P = Packing<Avx2>;
    const __m256i ones = _mm256_set1_epi16(1);
    __m256 sum[kRows];
    for (auto& s : sum) s = _mm256_setzero_ps();
    for (int64_t b = 0; b < blocks; ++b) {
        const uint8_t* block = packed + b * P::kBlockBytes;
        const uint8_t* x = q + b * kBlock;
        __m256i acc[kRows];
        acc[0] = Avx2::loadI(block + P::kCorrections);
        for (int r = 1; r < kRows; ++r) acc[r] = acc[0];
#pragma GCC unroll 2
        for (int g = 0; g < kQuads; ++g) {
            const __m256i w = Avx2::loadI(block + g * P::kVector);
            for (int r = 0; r < kRows; ++r) {
                int32_t four;
                std::memcpy(&four, x + r * K + g * 4, 4);
                const __m256i pairs = _mm256_maddubs_epi16(_mm256_set1_epi32(four), w);
                acc[r] = _mm256_add_epi32(acc[r], _mm256_madd_epi16(pairs, ones));
            }
        }
        const __m256 ws = _mm256_loadu_ps(reinterpret_cast<const float*>(block + P::kScales));
        for (int r = 0; r < kRows; ++r)
            sum[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[r]), _mm256_mul_ps(ws, _mm256_set1_ps(inScales[r * blocks + b])),
                                     sum[r]);
    }
    const __m256 bv = bias ? _mm256_loadu_ps(bias) : _mm256_setzero_ps();
    for (int64_t r = 0; r < validRows; ++r) {
        const __m256 v = _mm256_add_ps(sum[r], bv);
        _mm256_storeu_ps(c + r * ldc, epilogue == ProductEpilogue::accumulate ? _mm256_add_ps(_mm256_loadu_ps(c + r * ldc), v) : v);
    }
}

}  // namespace

namespace detail {
bool byteProductAvx2(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows,
                     int64_t lda, float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split) {
    return vnniProduct<Avx2>(pool, w, bias, a, rows, lda, c, ldc, epilogue, split);
}
bool byteProductAvx2Bytes(ThreadPool& pool, const GgmlTensor& w, const float* bias, const ByteRows& in, int64_t rows,
                          float* c, int64_t ldc, ProductEpilogue epilogue, ProductSplit split, const ByteRows* geluOut) {
    return vnniProduct<Avx2>(pool, w, bias, nullptr, rows, 0, c, ldc, epilogue, split, &in, geluOut);
}
extern const FusedRowKernels avx2RowKernels = rowKernels<Avx2>();
}  // namespace detail

}  // namespace mb::ggml
