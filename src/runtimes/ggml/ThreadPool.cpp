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
// A worker first spins (a job usually follows within microseconds), then yields its
// core to whatever else is runnable (on a busy machine that is often the thread a
// job is waiting for), then sleeps.
constexpr int kPauseRounds = 4000;
constexpr int kYieldRounds = 2000;

inline void backOff(int round) {
    if (round < kPauseRounds) {
        MB_PAUSE();
    } else {
        std::this_thread::yield();
    }
}
}  // namespace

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
        for (int round = 0; generation_.load(std::memory_order_acquire) == seen && round < kPauseRounds + kYieldRounds;
             ++round) {
            backOff(round);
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
    for (int round = 0; pending_.load(std::memory_order_acquire) != 0; ++round) backOff(round);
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
