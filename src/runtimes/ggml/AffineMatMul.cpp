#include "runtimes/ggml/AffineMatMul.h"

#include "runtimes/ggml/AffineKernelTable.h"
#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/HugePageAllocator.h"
#include "runtimes/ggml/Kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace mb::ggml {

namespace {

// Below this many input rows the rows' products beat packing the weights for the long form.
constexpr int64_t kFewRows = 16;
// The fewest weight rows a task of single-row products takes.
constexpr int64_t kLeastRows = 16;

#include "runtimes/ggml/AffineExact.inc"

const detail::AffineKernelTable kGenericAffine{affDotExact, nullptr, nullptr, nullptr, nullptr, 0};

// The plan's 8-bit path where it has one; else, on a vector level, its products in 16-bit
// words (what a processor without VNNI runs, and what MB_GGML_CPU=avx2 or avx512 asks for here).
const detail::AffineKernelTable& chooseTable() {
#if defined(__x86_64__)
    const CpuPlan& plan = cpuPlan();
    if (plan.kernels == CpuLevel::generic) return kGenericAffine;
    switch (plan.eightBit) {
    case ProductPath::vnni512: return detail::kAffineZmmVnni;
    case ProductPath::avxVnni: return detail::kAffineYmmVnni;
    case ProductPath::floats:
    case ProductPath::tiles: break;
    }
    return plan.kernels == CpuLevel::avx512 ? detail::kAffineAvx512 : detail::kAffineAvx2;
#else
    return kGenericAffine;
#endif
}

const detail::AffineKernelTable& table() {
    static const detail::AffineKernelTable& chosen = chooseTable();
    return chosen;
}

// One input row split per group into even and odd columns, with the group sums; for the
// reduced form also rounded (xq, both rows of levels) with one scale per group (dx).
struct PreparedRow {
    std::vector<float> xs, sx, dx;
    std::vector<int8_t> xq;
};

void prepareRow(const detail::AffineKernelTable& t, const float* x, int64_t cols, bool reduced, PreparedRow& p) {
    const int64_t groups = cols / AffineMatrix::kGroup;
    p.sx.resize(size_t(groups));
    if (reduced) {
        p.xq.resize(size_t(2 * cols));
        p.dx.resize(size_t(groups));
        t.quantiseSplit(x, cols, p.xq.data(), p.dx.data(), p.sx.data());
        return;
    }
    p.xs.resize(size_t(cols));
    for (int64_t g = 0; g < groups; ++g) {
        const float* xg = x + g * 64;
        float s = 0.0f;
        for (int i = 0; i < 64; ++i) s += xg[i];
        p.sx[size_t(g)] = s;
        for (int i = 0; i < 32; ++i) {
            p.xs[size_t(g * 64 + i)] = xg[2 * i];
            p.xs[size_t(g * 64 + 32 + i)] = xg[2 * i + 1];
        }
    }
}

// y[r] for the rows [lo, hi) of w.
void rowProducts(const detail::AffineKernelTable& t, const AffineMatrix& w, int64_t lo, int64_t hi,
                 const PreparedRow& p, bool reduced, float* y) {
    if (reduced) {
        t.rowsReduced(w, lo, hi, p.xq.data(), p.dx.data(), p.sx.data(), y);
        return;
    }
    const int64_t groups = w.groups();
    for (int64_t r = lo; r < hi; ++r)
        y[r] = t.dotExact(w.codes + r * (w.cols / 2), w.scales + r * groups * 2, w.biases + r * groups * 2,
                          p.xs.data(), p.sx.data(), groups);
}

// Float weights in panels through OpenBLAS, one panel per task, the decoded panel kept
// under a few megabytes.
void exactProduct(ThreadPool& pool, const AffineMatrix& w, const float* a, int64_t rows, int64_t lda, float* c,
                  int64_t ldc) {
    useSingleThreadedBlas();
    const int64_t n = w.rows, k = w.cols;
    const int64_t byThreads = (n + pool.size() - 1) / pool.size();
    const int64_t byMemory = std::max<int64_t>(16, (4 << 20) / (k * 4));
    const int64_t panel = (std::min(byThreads, byMemory) + 15) / 16 * 16;
    const int64_t panels = (n + panel - 1) / panel;
    pool.parallelForDynamic(panels, 1, [&](int64_t p, int64_t, int) {
        const int64_t n0 = p * panel, nb = std::min(panel, n - n0);
        // Kept per thread between products: no allocation on the hot path.
        thread_local std::vector<float> decoded;
        if (decoded.size() < size_t(nb * k)) decoded.resize(size_t(nb * k));
        for (int64_t r = 0; r < nb; ++r) affineRow(w, n0 + r, decoded.data() + r * k);
        sgemm(true, rows, nb, k, 1.0f, a, lda, decoded.data(), k, 0.0f, c + n0, ldc);
    });
}

}  // namespace

void affineRow(const AffineMatrix& w, int64_t row, float* out) {
    const int64_t groups = w.groups();
    const uint8_t* codes = w.codes + row * (w.cols / 2);
    for (int64_t g = 0; g < groups; ++g) {
        const float s = affBf16(w.scales + (row * groups + g) * 2);
        const float b = affBf16(w.biases + (row * groups + g) * 2);
        for (int i = 0; i < 32; ++i) {
            const uint8_t v = codes[g * 32 + i];
            out[g * 64 + 2 * i] = s * float(v & 15) + b;
            out[g * 64 + 2 * i + 1] = s * float(v >> 4) + b;
        }
    }
}

namespace {

// Each job's input prepared once (jobs on the same input share it): prepared[j] for job j.
const PreparedRow* const* prepareJobs(const detail::AffineKernelTable& t, const AffineMatVecJob* jobs, int count,
                                      bool reduced) {
    // Kept between calls; the workers reach the caller's copies through the pointers.
    thread_local std::vector<PreparedRow> kept;
    thread_local std::vector<const PreparedRow*> preparedFor;
    if (kept.size() < size_t(count)) kept.resize(size_t(count));
    preparedFor.resize(size_t(count));
    for (int j = 0; j < count; ++j) {
        if (j > 0 && jobs[j].x == jobs[j - 1].x && jobs[j].w->cols == jobs[j - 1].w->cols) {
            preparedFor[size_t(j)] = preparedFor[size_t(j - 1)];
        } else {
            prepareRow(t, jobs[j].x, jobs[j].w->cols, reduced, kept[size_t(j)]);
            preparedFor[size_t(j)] = &kept[size_t(j)];
        }
    }
    return preparedFor.data();
}

// The rows of a chunk of single-row products that read about 256 KiB of weights: each chunk
// is a run of reads the memory system has to get going again, so fewer are faster.
int64_t largestChunk(int64_t rowBytes) { return std::max<int64_t>(kLeastRows, (256 << 10) / std::max<int64_t>(1, rowBytes)); }

}  // namespace

void affineMatVecBatch(ThreadPool& pool, const AffineMatVecJob* jobs, int count, MatMulPrecision precision) {
    const auto& t = table();
    const bool reduced = precision == MatMulPrecision::reduced && t.rowsReduced;
    const PreparedRow* const* const prepared = prepareJobs(t, jobs, count, reduced);
    int64_t total = 0, bytes = 0;
    for (int j = 0; j < count; ++j) {
        total += jobs[j].w->rows;
        bytes += jobs[j].w->bytes();
    }
    // Chunks of the largest size at first, then ever smaller ones (a share of what is left),
    // so that the threads run out of work together and none waits long for the last one.
    const int64_t largest = largestChunk(bytes / std::max<int64_t>(1, total));
    thread_local std::vector<int64_t> bounds;
    bounds.assign(1, 0);
    for (int64_t at = 0; at < total;) {
        at = std::min(total, at + std::clamp<int64_t>((total - at) / (2 * pool.size()), kLeastRows, largest));
        bounds.push_back(at);
    }
    const int64_t* const chunkAt = bounds.data();
    pool.parallelForDynamic(int64_t(bounds.size()) - 1, 1, [&](int64_t chunk, int64_t, int) {
        const int64_t b = chunkAt[chunk], e = chunkAt[chunk + 1];
        int64_t start = 0;
        for (int j = 0; j < count && b < e; ++j) {
            const AffineMatrix& w = *jobs[j].w;
            const int64_t lo = std::max(b, start), hi = std::min(e, start + w.rows);
            if (lo < hi) rowProducts(t, w, lo - start, hi - start, *prepared[j], reduced, jobs[j].y);
            start += w.rows;
        }
    });
}

void affineMatVecGrouped(ThreadPool& pool, const AffineMatVecJob* jobs, int count, const AffineRowRange* ranges,
                         int rangeCount, int groups, const std::function<void(int group, int thread)>& done,
                         MatMulPrecision precision) {
    const auto& t = table();
    const bool reduced = precision == MatMulPrecision::reduced && t.rowsReduced;
    const PreparedRow* const* const prepared = prepareJobs(t, jobs, count, reduced);
    struct Chunk {
        int job, group;
        int64_t begin, end;
    };
    thread_local std::vector<Chunk> chunks;
    thread_local std::unique_ptr<std::atomic<int64_t>[]> left;
    thread_local int leftSize = 0;
    if (leftSize < groups) {
        left.reset(new std::atomic<int64_t>[size_t(groups)]);
        leftSize = groups;
    }
    for (int g = 0; g < groups; ++g) left[size_t(g)].store(0, std::memory_order_relaxed);
    chunks.clear();
    for (int i = 0; i < rangeCount; ++i) {
        const AffineRowRange& r = ranges[i];
        const int64_t rows = r.end - r.begin;
        if (rows <= 0) continue;
        const int64_t largest = largestChunk(jobs[r.job].w->bytes() / std::max<int64_t>(1, jobs[r.job].w->rows));
        const int64_t pieces = (rows + largest - 1) / largest;
        for (int64_t p = 0; p < pieces; ++p)
            chunks.push_back({r.job, r.group, r.begin + rows * p / pieces, r.begin + rows * (p + 1) / pieces});
        left[size_t(r.group)].fetch_add(rows, std::memory_order_relaxed);
    }
    const Chunk* const chunkAt = chunks.data();
    std::atomic<int64_t>* const rowsLeft = left.get();
    pool.parallelForDynamic(int64_t(chunks.size()), 1, [&](int64_t i, int64_t, int thread) {
        const Chunk& c = chunkAt[i];
        rowProducts(t, *jobs[c.job].w, c.begin, c.end, *prepared[c.job], reduced, jobs[c.job].y);
        // The last rows of a group: every other thread's rows of it are visible here.
        if (rowsLeft[size_t(c.group)].fetch_sub(c.end - c.begin, std::memory_order_acq_rel) == c.end - c.begin)
            done(c.group, thread);
    });
}

namespace {

// One input rounded for the table's long products (AffineKernelTable.h), kept per thread
// between calls; the workers reach the caller's copies through the pointers.
struct RoundedInput {
    HugeVector<int8_t> levels;
    HugeVector<float> scales, sums;
    int64_t cols = 0, padded = 0;
};

void roundInput(ThreadPool& pool, const detail::AffineKernelTable& t, const float* a, int64_t rows, int64_t lda,
                int64_t k, RoundedInput& in, const AffineRowPrepare* prepare) {
    const int64_t groups = k / AffineMatrix::kGroup;
    const int64_t padded = (rows + 3) / 4 * 4;
    // Room for whole blocks of the table's input rows (AffineKernelTable.h).
    const int64_t block = t.inputRows > 0 ? t.inputRows : 1;
    const int64_t stored = (padded + block - 1) / block * block;
    // Where row r's levels start.
    auto levelsOf = [&](int8_t* q, int64_t r) { return q + (r / block * block * k + r % block * 64) * 2; };
    // Two bytes of levels a column (AffineKernelTable.h). Only the padding rows are
    // cleared: the others are written over, and clearing a whole prompt's levels on this
    // thread kept the pool waiting.
    if (in.levels.size() < size_t(stored * 2 * k)) in.levels.resize(size_t(stored * 2 * k));
    if (in.scales.size() < size_t(padded * groups)) in.scales.resize(size_t(padded * groups));
    if (in.sums.size() < size_t(padded * groups)) in.sums.resize(size_t(padded * groups));
    int8_t* const q = in.levels.data();
    float* const dx = in.scales.data();
    float* const sx = in.sums.data();
    for (int64_t r = rows; r < padded; ++r)
        for (int64_t g = 0; g < groups; ++g) std::fill_n(levelsOf(q, r) + g * block * 128, 128, int8_t(0));
    std::fill(dx + rows * groups, dx + padded * groups, 0.0f);
    std::fill(sx + rows * groups, sx + padded * groups, 0.0f);
    pool.parallelFor(rows, [&](int64_t lo, int64_t hi) {
        if (prepare) (*prepare)(lo, hi);
        for (int64_t r = lo; r < hi; ++r) t.quantiseRow(a + r * lda, k, levelsOf(q, r), dx + r * groups, sx + r * groups);
    });
    in.cols = k;
    in.padded = padded;
}

// The products that are not the table's long form: few rows, or float inputs.
void otherProduct(ThreadPool& pool, const detail::AffineKernelTable& t, const AffineMatrix& w, const float* a,
                  int64_t rows, int64_t lda, float* c, int64_t ldc, bool reduced) {
    if (rows < kFewRows) {
        // Each weight row meets every input while it is in the first-level cache.
        thread_local std::vector<PreparedRow> kept;
        if (kept.size() < size_t(rows)) kept.resize(size_t(rows));
        PreparedRow* const prepared = kept.data();
        const bool reducedRows = reduced && t.rowsReduced;
        for (int64_t m = 0; m < rows; ++m) prepareRow(t, a + m * lda, w.cols, reducedRows, prepared[m]);
        const int64_t grain = std::max<int64_t>(16, (w.rows + 4 * pool.size() - 1) / (4 * pool.size()));
        pool.parallelForDynamic(w.rows, grain, [&](int64_t b, int64_t e, int) {
            // A few rows at a time, which stay in the first-level cache while every input passes.
            for (int64_t r0 = b; r0 < e; r0 += 8) {
                const int64_t r1 = std::min(e, r0 + 8);
                for (int64_t m = 0; m < rows; ++m) rowProducts(t, w, r0, r1, prepared[m], reducedRows, c + m * ldc);
            }
        });
        return;
    }
    exactProduct(pool, w, a, rows, lda, c, ldc);
}

}  // namespace

void affineMatMulShared(ThreadPool& pool, const AffineMatMulJob* jobs, int count, const float* a, int64_t rows,
                        int64_t lda, MatMulPrecision precision, const AffineRowPrepare& prepare) {
    if (rows <= 0) return;
    const auto& t = table();
    const bool reduced = precision == MatMulPrecision::reduced;
    thread_local RoundedInput in;
    bool rounded = false;  // `in` holds this input for in.cols columns
    bool prepared = !prepare;
    auto longForm = [&](const AffineMatrix& w) { return reduced && t.product && rows >= kFewRows && w.rows % t.lanes == 0; };
    for (int j = 0; j < count;) {
        const AffineMatrix& w = *jobs[j].w;
        if (!longForm(w)) {
            if (!prepared) pool.parallelFor(rows, prepare);
            prepared = true;
            otherProduct(pool, t, w, a, rows, lda, jobs[j].c, jobs[j].ldc, reduced);
            ++j;
            continue;
        }
        if (!rounded || in.cols != w.cols) roundInput(pool, t, a, rows, lda, w.cols, in, prepared ? nullptr : &prepare);
        rounded = prepared = true;
        // The next jobs of the same width in the same pass over the pool: one wait for the
        // last task instead of one for each.
        int n = 1;
        while (n < detail::kProductJobs && j + n < count && longForm(*jobs[j + n].w) && jobs[j + n].w->cols == w.cols) ++n;
        t.product(pool, jobs + j, n, in.levels.data(), in.scales.data(), in.sums.data(), in.padded, rows);
        j += n;
    }
}

void affineMatMul(ThreadPool& pool, const AffineMatrix& w, const float* a, int64_t rows, int64_t lda, float* c,
                  int64_t ldc, MatMulPrecision precision, const AffineRowPrepare& prepare) {
    const AffineMatMulJob job{&w, c, ldc};
    affineMatMulShared(pool, &job, 1, a, rows, lda, precision, prepare);
}

std::string affineProductPath() {
#if defined(__x86_64__)
    const auto& t = table();
    if (&t == &detail::kAffineZmmVnni) return "zmm-vnni";
    if (&t == &detail::kAffineYmmVnni) return "ymm-vnni";
    if (&t == &detail::kAffineAvx512) return "avx512";
    if (&t == &detail::kAffineAvx2) return "avx2";
#endif
    return "generic";
}

}  // namespace mb::ggml
