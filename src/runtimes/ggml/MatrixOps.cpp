#include "runtimes/ggml/MatrixOps.h"

#include "runtimes/ggml/Bf16MatMul.h"
#include "runtimes/ggml/Kernels.h"
#include "runtimes/ggml/TileMatMul.h"
#include "runtimes/ggml/VnniMatMul.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

// OpenBLAS's threaded build starts a thread per core when it loads; idle, they
// spin before they sleep. Ending them (the call OpenBLAS itself makes around fork)
// keeps them off the cores our pool uses. Weak: other builds may lack it.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace mb::ggml {

void useSingleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] {
        openblas_set_num_threads(1);
        if (blas_thread_shutdown_) blas_thread_shutdown_();
    });
}

int64_t panelUnits(int64_t units, int64_t threads, int64_t unitBytes) {
    constexpr int64_t kPanelBytes = 512 * 1024;
    const int64_t fitting = std::max<int64_t>(2, kPanelBytes / unitBytes / 2 * 2);
    return std::min(fitting, ((units + threads - 1) / threads + 1) / 2 * 2);
}

void* threadScratch(int slot, size_t bytes) {
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    struct Buffer {
        std::unique_ptr<void, Free> data;
        size_t size = 0;
    };
    thread_local std::array<Buffer, 4> buffers;
    Buffer& b = buffers.at(size_t(slot));
    if (b.size < bytes) {
        const size_t rounded = (bytes + 63) / 64 * 64;
        b.data.reset(std::aligned_alloc(64, rounded));
        if (!b.data) throw std::bad_alloc();
        b.size = rounded;
    }
    return b.data.get();
}

void sgemm(bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    useSingleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, blasint(m), blasint(n),
                blasint(k), alpha, a, blasint(lda), b, blasint(ldb), beta, c, blasint(ldc));
}

void matVecRows(const MatVecJob* jobs, int count, int64_t b, int64_t e) {
    const auto& kt = kernels();
    int64_t start = 0;
    for (int j = 0; j < count && b < e; ++j) {
        const MatVecJob& job = jobs[j];
        const int64_t n = job.w->rows();
        const int64_t lo = std::max(b, start), hi = std::min(e, start + n);
        const int64_t k = job.w->ne[0];
        const int64_t rowBytes = job.w->rowBytes();
        for (int64_t r = lo - start; r < hi - start; ++r) {
            const float v = kt.dot(job.w->type, job.w->data + r * rowBytes, job.x, k);
            job.y[r] = job.bias ? v + job.bias[r] : v;
        }
        start += n;
    }
}

int64_t matVecGrain(const MatVecJob* jobs, int count, int threadCount) {
    int64_t total = 0, products = 0;
    for (int j = 0; j < count; ++j) {
        total += jobs[j].w->rows();
        products += jobs[j].w->rows() * jobs[j].w->ne[0];
    }
    // A chunk holds at least 16 rows and about 16 thousand products, so that the hand-over stays
    // cheap against the work: a small model's products run on the calling thread alone, where a
    // busy machine cannot leave them waiting for a preempted worker. A large product takes about
    // 16 chunks a thread: the job ends when its last chunk does, and a thread the machine holds
    // back then delays it by a smaller share. The chunks come in whole rounds of the pool, else
    // the last round's few chunks leave the other threads waiting (a 384-row product of 9
    // chunks took three rounds of four threads where 12 chunks take as long).
    constexpr int64_t kChunkProducts = 16384, kChunksPerThread = 16;
    const int64_t threads = threadCount;
    const int64_t perRow = std::max<int64_t>(1, products / std::max<int64_t>(1, total));
    int64_t grain = std::max({int64_t(16), (kChunkProducts + perRow - 1) / perRow,
                              (total + kChunksPerThread * threads - 1) / (kChunksPerThread * threads)});
    const int64_t chunks = (total + grain - 1) / grain;
    if (chunks > threads) {
        const int64_t rounded = (chunks + threads - 1) / threads * threads;
        grain = (total + rounded - 1) / rounded;
    }
    return grain;
}

void matVecBatch(ThreadPool& pool, const MatVecJob* jobs, int count, RowOrder order) {
    int64_t total = 0;
    for (int j = 0; j < count; ++j) total += jobs[j].w->rows();
    pool.parallelForDynamic(total, matVecGrain(jobs, count, pool.size()), [&](int64_t b, int64_t e, int) {
        if (order == RowOrder::backward) {
            matVecRows(jobs, count, total - e, total - b);
        } else {
            matVecRows(jobs, count, b, e);
        }
    });
}

void matVec(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* x, float* y, RowOrder order) {
    const MatVecJob job{&w, bias, x, y};
    matVecBatch(pool, &job, 1, order);
}

void matMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
            float* c, int64_t ldc, MatMulPrecision precision) {
    useSingleThreadedBlas();  // its idle threads would otherwise compete with the pool
    const int64_t n = w.rows();
    const int64_t k = w.ne[0];
    if (rows <= 0) return;
    if (rows < 4) {
        for (int64_t r = 0; r < rows; ++r) matVec(pool, w, bias, a + r * lda, c + r * ldc);
        return;
    }
    // Long products take a faster, rounding path (tiles, else VNNI for `reduced`, the
    // AVX-512 BF16 products for `bfloat16`) where the caller allows it and the processor has one.
    if (precision != MatMulPrecision::exact && rows >= 16 &&
        (tileMatMul(pool, w, bias, a, rows, lda, c, ldc) ||
         (precision == MatMulPrecision::reduced ? vnniMatMul(pool, w, bias, a, rows, lda, c, ldc)
                                                : bf16MatMul(pool, w, bias, a, rows, lda, c, ldc))))
        return;
    // The work is split into tiles of at most kTileRows input rows by one panel of weight rows,
    // whose sizes follow the product's shape alone, never the thread count: OpenBLAS's sum for
    // one output can depend on the width of the call that makes it (its Haswell kernels' does),
    // and a panel per thread made the results, and so a model's tokens, depend on how many
    // threads ran. Eight panels (each call repacks its inputs, so not many more) of whole
    // multiples of 16 rows, which suit OpenBLAS's kernels; each tile decodes its panel into a
    // buffer its thread keeps, little beside the tile's products.
    constexpr int64_t kPanels = 8, kTileRows = 256;
    const int64_t panel = ((n + kPanels - 1) / kPanels + 15) / 16 * 16;
    const int64_t panels = (n + panel - 1) / panel;
    const int64_t blocks = (rows + kTileRows - 1) / kTileRows;
    // f32 weights are used in place where they are aligned; tensor data may sit at any
    // byte offset of a file, and those are copied like any other type.
    const bool plain = w.type == GgmlType::f32 && reinterpret_cast<uintptr_t>(w.data) % alignof(float) == 0;
    const int64_t rowBytes = w.rowBytes();
    const auto& kt = kernels();
    pool.parallelForDynamic(panels * blocks, 1, [&](int64_t tile, int64_t, int) {
        const int64_t n0 = (tile / blocks) * panel, r0 = (tile % blocks) * kTileRows;
        const int64_t nb = std::min(panel, n - n0), rb = std::min(kTileRows, rows - r0);
        const float* wf;
        if (plain) {
            wf = reinterpret_cast<const float*>(w.data) + n0 * k;
        } else {
            // Kept per thread between products: no allocation on the hot path.
            thread_local std::vector<float> decoded;
            if (decoded.size() < size_t(nb * k)) decoded.resize(size_t(nb * k));
            for (int64_t r = 0; r < nb; ++r) kt.toFloat(w.type, w.data + (n0 + r) * rowBytes, decoded.data() + r * k, k);
            wf = decoded.data();
        }
        float* cb = c + r0 * ldc + n0;
        if (bias) {
            for (int64_t r = 0; r < rb; ++r) std::copy(bias + n0, bias + n0 + nb, cb + r * ldc);
        }
        sgemm(true, rb, nb, k, 1.0f, a + r0 * lda, lda, wf, k, bias ? 1.0f : 0.0f, cb, ldc);
    });
}

}  // namespace mb::ggml
