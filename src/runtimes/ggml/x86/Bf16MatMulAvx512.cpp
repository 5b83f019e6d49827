// The bfloat16 product of Bf16MatMul.h on AVX-512 BF16 (vdpbf16ps). Compiled with those
// instructions enabled and only reached when the CPU plan takes them; like every
// instruction-set file it instantiates no library template (see threadScratch).
#include "runtimes/ggml/Bf16MatMul.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstring>

namespace mb::ggml {

namespace {

constexpr int64_t kLanes = 16;       // outputs per vector
constexpr int kRows = 6;             // input rows per kernel pass
constexpr int kGroups = 4;           // vectors of outputs per kernel pass
constexpr int64_t kPassPairs = 512;  // input pairs per pass over a panel: its slice stays in L2
constexpr int64_t kPanelUnits = 16;  // at most this many vectors of outputs per task

#include "runtimes/ggml/x86/Bf16Panel.inc"

void toPairsRow(const float* x, uint32_t* y, int64_t n) {
    for (int64_t i = 0; i < n; i += 32) _mm512_storeu_si512(y + i / 2, toPairs(x + i));
}

// kRows input rows times NG vectors of outputs over input pairs [p0, p1): x holds the rows'
// pairs `ldx` apart; vector g of the panel holds, for each pair, its 16 outputs' pairs side by
// side (w + g * ldw + p * 16). The first pass starts from the bias (plus c where `addTo`),
// later ones from c.
template <int NG>
void kernel(const uint32_t* x, int64_t ldx, const uint32_t* w, int64_t ldw, int64_t p0, int64_t p1, float* c,
            int64_t ldc, int64_t validRows, const float* bias, bool first, bool addTo) {
    __m512 acc[kRows][NG];
    for (int r = 0; r < kRows; ++r) {
        for (int g = 0; g < NG; ++g) {
            if (r >= validRows) {
                acc[r][g] = _mm512_setzero_ps();
                continue;
            }
            const __m512 start = !first || addTo ? _mm512_loadu_ps(c + r * ldc + g * kLanes) : _mm512_setzero_ps();
            acc[r][g] = first && bias ? _mm512_add_ps(start, _mm512_loadu_ps(bias + g * kLanes)) : start;
        }
    }
    bf16PanelAccumulate(acc, x, ldx, w, ldw, p0, p1);
    for (int64_t r = 0; r < validRows; ++r)
        for (int g = 0; g < NG; ++g) _mm512_storeu_ps(c + r * ldc + g * kLanes, acc[r][g]);
}

void kernelOf(int groups, const uint32_t* x, int64_t ldx, const uint32_t* w, int64_t ldw, int64_t p0, int64_t p1,
              float* c, int64_t ldc, int64_t validRows, const float* bias, bool first, bool addTo) {
    switch (groups) {
    case 4: kernel<4>(x, ldx, w, ldw, p0, p1, c, ldc, validRows, bias, first, addTo); break;
    case 3: kernel<3>(x, ldx, w, ldw, p0, p1, c, ldc, validRows, bias, first, addTo); break;
    case 2: kernel<2>(x, ldx, w, ldw, p0, p1, c, ldc, validRows, bias, first, addTo); break;
    default: kernel<1>(x, ldx, w, ldw, p0, p1, c, ldc, validRows, bias, first, addTo); break;
    }
}

}  // namespace

namespace detail {

// Every output's weights share one input width, its outputs a multiple of 16, the inputs a
// multiple of 32 (checked by bf16Products).
void bf16DotProducts(ThreadPool& pool, const float* a, int64_t rows, int64_t lda, const ProductOutput* outputs,
                     int count) {
    const int64_t K = outputs[0].w->ne[0], pairs = K / 2;

    // The inputs rounded once, padded with zero rows to whole kernel passes.
    const int64_t padded = (rows + kRows - 1) / kRows * kRows;
    auto* const x = static_cast<uint32_t*>(threadScratch(0, size_t(padded * pairs) * 4));
    pool.parallelFor(padded, [&](int64_t lo, int64_t hi) {
        for (int64_t r = lo; r < hi; ++r) {
            if (r < rows) toPairsRow(a + r * lda, x + r * pairs, K);
            else std::memset(x + r * pairs, 0, size_t(pairs) * 4);
        }
    });

    // Tasks take panels of whole output vectors of one output: about two per thread in all (a
    // thread the system runs late then holds the pass up less), each output its share, each
    // panel at most kPanelUnits vectors. A task rounds its panel's weights once, then runs
    // every input row past them one slice of kPassPairs pairs at a time.
    int64_t units = 0;
    for (int i = 0; i < count; ++i) units += outputs[i].w->rows() / kLanes;
    const int64_t least = 2 * pool.size();
    const int64_t panels = (units + kPanelUnits * least - 1) / (kPanelUnits * least) * least;
    // Output i has panels [first[i], first[i + 1]) of panelUnits[i] vectors each.
    auto* first = static_cast<int64_t*>(threadScratch(1, size_t(2 * count + 1) * sizeof(int64_t)));
    int64_t* panelUnits = first + count + 1;
    first[0] = 0;
    for (int i = 0; i < count; ++i) {
        const int64_t own = outputs[i].w->rows() / kLanes;
        int64_t share = (own * panels + units / 2) / units;
        share = share < 1 ? 1 : share > own ? own : share;
        panelUnits[i] = (own + share - 1) / share;
        first[i + 1] = first[i] + (own + panelUnits[i] - 1) / panelUnits[i];
    }
    const auto toFloat = kernels().toFloat;
    const auto gelu = kernels().gelu;
    pool.parallelForDynamic(first[count], 1, [&](int64_t p, int64_t, int) {
        int i = 0;
        while (p >= first[i + 1]) ++i;
        const ProductOutput& out = outputs[i];
        const GgmlTensor& w = *out.w;
        const int64_t outUnits = w.rows() / kLanes, rowBytes = w.rowBytes();
        const int64_t u0 = (p - first[i]) * panelUnits[i];
        const int64_t un = outUnits - u0 < panelUnits[i] ? outUnits - u0 : panelUnits[i];
        // Kernel passes of as even a width as can be (5 vectors as 3 + 2, not 4 + 1).
        const int64_t passes = (un + kGroups - 1) / kGroups;
        const int64_t ldw = pairs * kLanes;
        auto* packed = static_cast<uint32_t*>(threadScratch(2, size_t(un * ldw) * 4));
        auto* decoded = static_cast<float*>(threadScratch(3, size_t(K) * 4 + size_t(pairs) * 4));
        auto* rowPairs = reinterpret_cast<uint32_t*>(decoded + K);
        for (int64_t u = 0; u < un; ++u) {
            uint32_t* dst = packed + u * ldw;
            for (int64_t l = 0; l < kLanes; ++l) {
                toFloat(w.type, w.data + ((u0 + u) * kLanes + l) * rowBytes, decoded, K);
                toPairsRow(decoded, rowPairs, K);
                for (int64_t q = 0; q < pairs; ++q) dst[q * kLanes + l] = rowPairs[q];
            }
        }
        const bool addTo = out.then == ProductEpilogue::accumulate;
        for (int64_t p0 = 0; p0 < pairs; p0 += kPassPairs) {
            const int64_t p1 = pairs - p0 < kPassPairs ? pairs : p0 + kPassPairs;
            const bool last = p1 == pairs;
            for (int64_t m0 = 0; m0 < padded; m0 += kRows) {
                const int64_t valid = rows - m0 < kRows ? rows - m0 : kRows;
                for (int64_t g = 0, u = 0; g < passes; ++g) {
                    const int groups = int(un / passes + (g < un % passes ? 1 : 0));
                    const int64_t col = (u0 + u) * kLanes;
                    float* c = out.c + m0 * out.ldc + col;
                    kernelOf(groups, x + m0 * pairs, pairs, packed + u * ldw, ldw, p0, p1, c, out.ldc, valid,
                             out.bias ? out.bias + col : nullptr, p0 == 0, addTo);
                    if (last && out.then == ProductEpilogue::gelu)
                        for (int64_t r = 0; r < valid; ++r) gelu(c + r * out.ldc, groups * kLanes);
                    u += groups;
                }
            }
        }
    });
}

}  // namespace detail

}  // namespace mb::ggml
