#include "runtimes/ggml/MatrixOps.h"

#include "runtimes/ggml/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

namespace mb::ggml {

namespace {

// Our pool owns the parallelism; OpenBLAS runs single-threaded inside each task, so
// its own threads never compete with ours.
void useSingleThreadedBlas() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

}  // namespace

void sgemm(bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    useSingleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, blasint(m), blasint(n),
                blasint(k), alpha, a, blasint(lda), b, blasint(ldb), beta, c, blasint(ldc));
}

void matVec(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* x, float* y) {
    const int64_t n = w.rows();
    const int64_t k = w.ne[0];
    const int64_t rowBytes = w.rowBytes();
    const auto& kt = kernels();
    // Ranges of at least 16 rows keep the dispatch cheap against the work.
    const int64_t tasks = std::min<int64_t>(pool.size(), std::max<int64_t>(1, n / 16));
    auto body = [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) {
            const float v = kt.dot(w.type, w.data + r * rowBytes, x, k);
            y[r] = bias ? v + bias[r] : v;
        }
    };
    if (tasks <= 1) {
        body(0, n);
        return;
    }
    pool.run([&](int t, int) {
        if (t >= tasks) return;
        body(n * t / tasks, n * (t + 1) / tasks);
    });
}

void matMul(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* a, int64_t rows, int64_t lda,
            float* c, int64_t ldc, std::vector<float>& scratch) {
    const int64_t n = w.rows();
    const int64_t k = w.ne[0];
    if (rows <= 0) return;
    if (rows < 4) {
        for (int64_t r = 0; r < rows; ++r) matVec(pool, w, bias, a + r * lda, c + r * ldc);
        return;
    }
    const float* wf;
    if (w.type == GgmlType::f32) {
        wf = reinterpret_cast<const float*>(w.data);
    } else {
        scratch.resize(size_t(n * k));
        const int64_t rowBytes = w.rowBytes();
        const auto& kt = kernels();
        float* out = scratch.data();
        pool.parallelFor(n, [&](int64_t b, int64_t e) {
            for (int64_t r = b; r < e; ++r) kt.toFloat(w.type, w.data + r * rowBytes, out + r * k, k);
        });
        wf = out;
    }
    // Blocks of output rows, each one OpenBLAS call; multiples of 16 rows suit its kernels.
    const int64_t threads = pool.size();
    int64_t block = (rows + threads - 1) / threads;
    block = std::max<int64_t>(16, (block + 15) / 16 * 16);
    const int64_t blocks = (rows + block - 1) / block;
    pool.parallelForDynamic(blocks, 1, [&](int64_t b, int64_t, int) {
        const int64_t r0 = b * block;
        const int64_t m = std::min(block, rows - r0);
        float* cb = c + r0 * ldc;
        if (bias) {
            for (int64_t r = 0; r < m; ++r) std::copy(bias, bias + n, cb + r * ldc);
        }
        sgemm(true, m, n, k, 1.0f, a + r0 * lda, lda, wf, k, bias ? 1.0f : 0.0f, cb, ldc);
    });
}

}  // namespace mb::ggml
