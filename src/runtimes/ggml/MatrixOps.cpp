#include "runtimes/ggml/MatrixOps.h"

#include "runtimes/ggml/Kernels.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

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

void sgemm(bool transposeB, int64_t m, int64_t n, int64_t k, float alpha, const float* a, int64_t lda,
           const float* b, int64_t ldb, float beta, float* c, int64_t ldc) {
    useSingleThreadedBlas();
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transposeB ? CblasTrans : CblasNoTrans, blasint(m), blasint(n),
                blasint(k), alpha, a, blasint(lda), b, blasint(ldb), beta, c, blasint(ldc));
}

void matVecBatch(ThreadPool& pool, const MatVecJob* jobs, int count) {
    int64_t total = 0;
    for (int j = 0; j < count; ++j) total += jobs[j].w->rows();
    const auto& kt = kernels();
    // Rows [b, e) of the concatenated products.
    auto body = [&](int64_t b, int64_t e) {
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
    };
    // Chunks of at least 16 rows keep the hand-over cheap against the work.
    const int64_t grain = std::max<int64_t>(16, (total + 4 * pool.size() - 1) / (4 * pool.size()));
    pool.parallelForDynamic(total, grain, [&](int64_t b, int64_t e, int) { body(b, e); });
}

void matVec(ThreadPool& pool, const GgmlTensor& w, const float* bias, const float* x, float* y) {
    const MatVecJob job{&w, bias, x, y};
    matVecBatch(pool, &job, 1);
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
    // Blocks of output rows, each one OpenBLAS call: multiples of 16 rows suit its
    // kernels, and two or more blocks per thread let the others take over the share
    // of a thread the system runs late.
    const int64_t threads = pool.size();
    int64_t block = std::min<int64_t>(128, (rows + 2 * threads - 1) / (2 * threads));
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
