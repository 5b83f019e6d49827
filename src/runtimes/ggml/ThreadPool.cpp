#include "runtimes/ggml/ThreadPool.h"

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MB_PAUSE() _mm_pause()
#else
#define MB_PAUSE() std::this_thread::yield()
#endif

namespace mb::ggml {

namespace {
// About 50-100 microseconds of spinning before a worker sleeps.
constexpr int kSpinRounds = 20000;
}

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)) {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::workerLoop(int index) {
    uint64_t seen = 0;
    for (;;) {
        int spins = 0;
        while (generation_.load(std::memory_order_acquire) == seen && spins < kSpinRounds) {
            MB_PAUSE();
            ++spins;
        }
        if (generation_.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load() != seen; });
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stop_.load()) return;
        (*job_)(index, threads_);
        pending_.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void ThreadPool::run(const std::function<void(int, int)>& job) {
    if (threads_ == 1) {
        job(0, 1);
        return;
    }
    job_ = &job;
    pending_.store(threads_ - 1, std::memory_order_release);
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1, std::memory_order_acq_rel);
    }
    wake_.notify_all();
    job(0, threads_);
    while (pending_.load(std::memory_order_acquire) != 0) MB_PAUSE();
    job_ = nullptr;
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
    if (count <= 0) return;
    if (threads_ == 1 || count == 1) {
        body(0, count);
        return;
    }
    run([&](int t, int n) {
        const int64_t begin = count * t / n;
        const int64_t end = count * (t + 1) / n;
        if (begin < end) body(begin, end);
    });
}

void ThreadPool::parallelForDynamic(int64_t count, int64_t grain,
                                    const std::function<void(int64_t, int64_t, int)>& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(1, grain);
    std::atomic<int64_t> next{0};
    run([&](int t, int) {
        for (;;) {
            const int64_t begin = next.fetch_add(grain);
            if (begin >= count) break;
            body(begin, std::min(count, begin + grain), t);
        }
    });
}

}  // namespace mb::ggml
