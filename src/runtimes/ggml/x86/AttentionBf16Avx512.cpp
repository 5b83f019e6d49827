// The AVX-512 BF16 blocks of attentionBf16() (AttentionKernel.h), and its two steps. Compiled with
// those instructions enabled and only reached when the CPU plan takes them; like every
// instruction-set file it instantiates no library template (see threadScratch).

#include "runtimes/ggml/AttentionKernel.h"
#include "runtimes/ggml/MatrixOps.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace mb::ggml {

namespace {

constexpr int64_t kLanes = 16;
constexpr int64_t kQueryRows = 32;  // query rows per task
constexpr int kRows = 4;            // query rows per kernel pass

// 16 lanes pairing lo[i] (lower half) with hi[i], both rounded to bfloat16.
inline __m512i interleavePairs(__m512 lo, __m512 hi) {
    const __m512i l = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(lo)));
    const __m512i h = _mm512_cvtepu16_epi32(reinterpret_cast<__m256i>(_mm512_cvtneps_pbh(hi)));
    return _mm512_or_si512(l, _mm512_slli_epi32(h, 16));
}

#include "runtimes/ggml/x86/Bf16Panel.inc"
#include "runtimes/ggml/x86/Exp512.inc"

// One row's softmax weights before their division by the sum: e^(s_j - max) for j < n as
// bfloat16 pairs (zero from n to `padded`, a multiple of 32); returns 1 / their sum in float.
inline float expPairs(const float* s, int64_t n, int64_t padded, uint32_t* pairs) {
    __m512 top = _mm512_set1_ps(-3.0e38f);
    int64_t j = 0;
    for (; j + kLanes <= n; j += kLanes) top = _mm512_max_ps(top, _mm512_loadu_ps(s + j));
    if (j < n) top = _mm512_mask_max_ps(top, __mmask16((1u << (n - j)) - 1), top, _mm512_maskz_loadu_ps(__mmask16((1u << (n - j)) - 1), s + j));
    const __m512 m = _mm512_set1_ps(_mm512_reduce_max_ps(top));
    __m512 sum = _mm512_setzero_ps();
    // Eight vectors of keys at a time where all are taken, their exponentials side by side.
    for (j = 0; j + 8 * kLanes <= n; j += 8 * kLanes) {
        __m512 e[8];
        for (int h = 0; h < 8; ++h) e[h] = _mm512_sub_ps(_mm512_loadu_ps(s + j + h * kLanes), m);
        exp512(e);
        for (int h = 0; h < 8; ++h) sum = _mm512_add_ps(sum, e[h]);
        for (int h = 0; h < 8; h += 2)
            _mm512_storeu_si512(pairs + (j + h * kLanes) / 2, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(e[h + 1], e[h])));
    }
    for (; j < padded; j += 2 * kLanes) {
        __m512 e[2];
        __mmask16 valid[2];
        for (int h = 0; h < 2; ++h) {
            const int64_t left = n - (j + h * kLanes);
            valid[h] = left >= kLanes ? __mmask16(0xFFFF) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
            e[h] = _mm512_sub_ps(_mm512_maskz_loadu_ps(valid[h], s + j + h * kLanes), m);
        }
        exp512(e);
        for (int h = 0; h < 2; ++h) sum = _mm512_add_ps(sum, e[h] = _mm512_maskz_mov_ps(valid[h], e[h]));
        _mm512_storeu_si512(pairs + j / 2, reinterpret_cast<__m512i>(_mm512_cvtne2ps_pbh(e[1], e[0])));
    }
    const float total = _mm512_reduce_add_ps(sum);
    return total > 0.0f ? 1.0f / total : 0.0f;
}

// Scores of kRows queries (their dimension pairs `qw` words apart) against NG groups of 16
// keys, a group holding per dimension pair its 16 keys' pairs side by side, `groupWords` apart.
template <int NG>
inline void scoreBlock(const uint32_t* q, int64_t qw, const uint32_t* kp, int64_t groupWords, float* s, int64_t lds) {
    __m512 acc[kRows][NG];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    bf16PanelAccumulate(acc, q, qw, kp, groupWords, 0, qw);
    for (int r = 0; r < kRows; ++r)
        for (int g = 0; g < NG; ++g) _mm512_storeu_ps(s + r * lds + g * kLanes, acc[r][g]);
}

// kRows output rows of NV vectors: sum over key pairs u of the weights' pair p[r][u] times the
// values' pairs (v + u * ldv, 16 columns a vector), times the row's `scale`.
template <int NV>
inline void valueBlock(const uint32_t* p, int64_t ldp, int64_t keyPairs, const uint32_t* v, int64_t ldv,
                       const float* scale, float* o, int64_t ldo, int64_t validRows) {
    __m512 acc[kRows][NV];
    for (auto& row : acc)
        for (auto& a : row) a = _mm512_setzero_ps();
    for (int64_t u = 0; u < keyPairs; ++u) {
        __m512bh vv[NV];
        for (int c = 0; c < NV; ++c) vv[c] = reinterpret_cast<__m512bh>(_mm512_loadu_si512(v + u * ldv + c * kLanes));
        for (int r = 0; r < kRows; ++r) {
            const __m512bh pv = reinterpret_cast<__m512bh>(_mm512_set1_epi32(int32_t(p[r * ldp + u])));
            for (int c = 0; c < NV; ++c) acc[r][c] = _mm512_dpbf16_ps(acc[r][c], pv, vv[c]);
        }
    }
    for (int64_t r = 0; r < validRows; ++r) {
        const __m512 f = _mm512_set1_ps(scale[r]);
        for (int c = 0; c < NV; ++c) _mm512_storeu_ps(o + r * ldo + c * kLanes, _mm512_mul_ps(acc[r][c], f));
    }
}

// Where a head's keys and values lie in the laid-out words (Bf16KeyValues in AttentionKernel.h):
// its keys 16 at a time, per dimension pair their 16 pairs side by side (missing keys zero), then
// its values per pair of keys, each column's two values one pair; every head's keys first.
struct Layout {
    int64_t T, heads, hd, qw, groups, groupWords, headKeyWords, rowFloats, keyPairs, headValueWords;
    Layout(int64_t rows, int h, int headDim)
        : T(rows), heads(h), hd(headDim), qw(headDim / 2), groups((rows + kLanes - 1) / kLanes),
          groupWords(qw * kLanes), headKeyWords(groups * groupWords), rowFloats((rows + 31) / 32 * 32),
          keyPairs((rows + 1) / 2), headValueWords(keyPairs * headDim) {}
    int64_t words() const { return heads * (headKeyWords + headValueWords); }
};

// Keys [j0, j1) of head h into their groups' lanes (j0 = j1 past T clears the lanes to the
// group's end), and the value pairs of keys [j0, j1) (j0 even).
void layRows(const Layout& L, const float* k, int64_t ldk, const float* v, int64_t ldv, int64_t h, int64_t j0,
             int64_t j1, uint32_t* kp) {
    alignas(64) uint32_t row[512];
    for (int64_t j = j0; j < j1; ++j) {
        uint32_t* dst = kp + h * L.headKeyWords + (j / kLanes) * L.groupWords + j % kLanes;
        if (j < L.T) {
            for (int64_t d = 0; d < L.hd; d += 32) _mm512_store_si512(row + d / 2, toPairs(k + j * ldk + h * L.hd + d));
        } else {
            std::memset(row, 0, size_t(L.qw) * sizeof(uint32_t));
        }
        for (int64_t t = 0; t < L.qw; ++t) dst[t * kLanes] = row[t];
    }
    uint32_t* const vp = kp + L.heads * L.headKeyWords;
    for (int64_t u = j0 / 2; u < (j1 + 1) / 2 && u < L.keyPairs; ++u) {
        const float* v0 = v + 2 * u * ldv + h * L.hd;
        uint32_t* vd = vp + h * L.headValueWords + u * L.hd;
        for (int64_t c = 0; c < L.hd; c += kLanes) {
            const __m512 a = _mm512_loadu_ps(v0 + c);
            const __m512 b = 2 * u + 1 < L.T ? _mm512_loadu_ps(v0 + ldv + c) : _mm512_setzero_ps();
            _mm512_storeu_si512(vd + c, interleavePairs(a, b));
        }
    }
}

// Query rows [i0, i0 + bs) of head h (bs at most kQueryRows) over every laid-out key.
void attendBlock(const Layout& L, const float* q, int64_t ldq, const uint32_t* kp, int64_t h, int64_t i0, int64_t bs,
                 float* out, int64_t ldo) {
    const int64_t qw = L.qw, hd = L.hd, groups = L.groups, groupWords = L.groupWords, rowFloats = L.rowFloats;
    const int64_t padded = (bs + kRows - 1) / kRows * kRows;
    // This block's queries as pairs (zero rows past the block), then the scores and weights (as
    // pairs) of kRows rows at a time, which stay in the first-level cache from one step to the next.
    auto* buf = static_cast<uint32_t*>(threadScratch(3, size_t(padded * qw + kRows * (rowFloats + rowFloats / 2)) * sizeof(uint32_t)));
    uint32_t* qb = buf;
    auto* s = reinterpret_cast<float*>(buf + padded * qw);
    uint32_t* pw = buf + padded * qw + kRows * rowFloats;
    for (int64_t r = 0; r < padded; ++r) {
        if (r < bs) {
            for (int64_t d = 0; d < hd; d += 32) _mm512_storeu_si512(qb + r * qw + d / 2, toPairs(q + (i0 + r) * ldq + h * hd + d));
        } else {
            std::memset(qb + r * qw, 0, size_t(qw) * sizeof(uint32_t));
        }
    }
    const uint32_t* kh = kp + h * L.headKeyWords;
    const uint32_t* vh = kp + L.heads * L.headKeyWords + h * L.headValueWords;
    for (int64_t r = 0; r < padded; r += kRows) {
        const uint32_t* qr = qb + r * qw;
        int64_t g = 0;
        for (; g + 4 <= groups; g += 4) scoreBlock<4>(qr, qw, kh + g * groupWords, groupWords, s + g * kLanes, rowFloats);
        switch (groups - g) {
        case 3: scoreBlock<3>(qr, qw, kh + g * groupWords, groupWords, s + g * kLanes, rowFloats); break;
        case 2: scoreBlock<2>(qr, qw, kh + g * groupWords, groupWords, s + g * kLanes, rowFloats); break;
        case 1: scoreBlock<1>(qr, qw, kh + g * groupWords, groupWords, s + g * kLanes, rowFloats); break;
        default: break;
        }
        // The weights' division by their sum waits for the outputs (one product a row, not T).
        float inv[kRows];
        for (int i = 0; i < kRows; ++i)
            inv[i] = expPairs(s + i * rowFloats, r + i < bs ? L.T : 0, rowFloats, pw + i * (rowFloats / 2));
        const int64_t valid = bs - r < kRows ? bs - r : kRows;
        float* o = out + (i0 + r) * ldo + h * hd;
        int64_t c = 0;
        for (; c + 4 * kLanes <= hd; c += 4 * kLanes) valueBlock<4>(pw, rowFloats / 2, L.keyPairs, vh + c, hd, inv, o + c, ldo, valid);
        switch ((hd - c) / kLanes) {
        case 3: valueBlock<3>(pw, rowFloats / 2, L.keyPairs, vh + c, hd, inv, o + c, ldo, valid); break;
        case 2: valueBlock<2>(pw, rowFloats / 2, L.keyPairs, vh + c, hd, inv, o + c, ldo, valid); break;
        case 1: valueBlock<1>(pw, rowFloats / 2, L.keyPairs, vh + c, hd, inv, o + c, ldo, valid); break;
        default: break;
        }
    }
}

bool takes(int hd) { return hd % 32 == 0 && hd <= 1024; }

}  // namespace

bool detail::attentionBf16Avx512(ThreadPool& pool, const float* q, int64_t ldq, const float* k, int64_t ldk,
                                 const float* v, int64_t ldv, float* out, int64_t ldo, int64_t T, int heads, int hd) {
    if (!takes(hd)) return false;
    const Layout L(T, heads, hd);
    auto* kp = static_cast<uint32_t*>(threadScratch(2, size_t(L.words()) * sizeof(uint32_t)));
    pool.parallelFor(int64_t(heads) * L.groups, [&](int64_t lo, int64_t hi) {
        for (int64_t task = lo; task < hi; ++task) {
            const int64_t h = task / L.groups, g = task % L.groups;
            layRows(L, k, ldk, v, ldv, h, g * kLanes, (g + 1) * kLanes, kp);
        }
    });
    const int64_t blocks = (T + kQueryRows - 1) / kQueryRows;
    pool.parallelForDynamic(int64_t(heads) * blocks, 1, [&](int64_t task, int64_t, int) {
        const int64_t h = task / blocks, i0 = (task % blocks) * kQueryRows;
        attendBlock(L, q, ldq, kp, h, i0, T - i0 < kQueryRows ? T - i0 : kQueryRows, out, ldo);
    });
    return true;
}

bool detail::bf16KeyValueShape(int headDim) { return takes(headDim); }

int64_t bf16KeyValueWords(int64_t rows, int heads, int headDim) { return Layout(rows, heads, headDim).words(); }

void layBf16KeyValues(const float* k, int64_t ldk, const float* v, int64_t ldv, int64_t rows, int heads, int headDim,
                      int64_t r0, int64_t r1, uint32_t* kv) {
    const Layout L(rows, heads, headDim);
    // The lanes of keys past `rows` are left as they are: the softmax takes no score past them.
    for (int64_t h = 0; h < heads; ++h) layRows(L, k, ldk, v, ldv, h, r0, r1, kv);
}

void attendBf16Rows(const float* q, int64_t ldq, const uint32_t* kv, int64_t rows, int heads, int headDim, int64_t i0,
                    int64_t i1, float* out, int64_t ldo) {
    const Layout L(rows, heads, headDim);
    for (int64_t h = 0; h < heads; ++h)
        for (int64_t i = i0; i < i1; i += kQueryRows) attendBlock(L, q, ldq, kv, h, i, i1 - i < kQueryRows ? i1 - i : kQueryRows, out, ldo);
}

}  // namespace mb::ggml
