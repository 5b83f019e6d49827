#include "runtimes/ggml/ThreadPool.h"

#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MB_PAUSE() _mm_pause()
#else
#define MB_PAUSE() std::this_thread::yield()
#endif

namespace mb::ggml {

int defaultThreadCount() { return std::clamp(int(std::thread::hardware_concurrency()), 1, 8); }

namespace {
// A waiting thread first spins (a job usually follows within microseconds), then
// yields its core to whatever else is runnable, then (workers only) sleeps.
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

void ThreadPool::work(int thread) {
    const Body& body = *body_;
    const int64_t count = count_, grain = grain_;
    for (;;) {
        const int64_t begin = next_.fetch_add(grain);
        if (begin >= count) return;
        const int64_t end = std::min(count, begin + grain);
        body(begin, end, thread);
        done_.fetch_add(end - begin, std::memory_order_acq_rel);
    }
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
        seen = generation_.load();
        if (stop_.load()) return;
        // Join only a job that is still open; the caller waits for every thread that
        // joined before it hands out the next one.
        active_.fetch_add(1);
        if (!closed_.load() && generation_.load() == seen) work(index);
        active_.fetch_sub(1);
    }
}

void ThreadPool::parallelForDynamic(int64_t count, int64_t grain, const Body& body) {
    if (count <= 0) return;
    grain = std::max<int64_t>(1, grain);
    if (threads_ == 1 || count <= grain) {
        // Still chunk by chunk: callers size per-chunk buffers by the grain.
        for (int64_t b = 0; b < count; b += grain) body(b, std::min(count, b + grain), 0);
        return;
    }
    body_ = &body;
    count_ = count;
    grain_ = grain;
    next_.store(0);
    done_.store(0);
    closed_.store(false);
    {
        std::lock_guard lock(mutex_);
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    work(0);
    for (int round = 0; done_.load(std::memory_order_acquire) < count; ++round) backOff(round);
    closed_.store(true);
    for (int round = 0; active_.load() != 0; ++round) backOff(round);
    body_ = nullptr;
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
    const int64_t grain = std::max<int64_t>(1, (count + 4 * threads_ - 1) / (4 * threads_));
    parallelForDynamic(count, grain, [&](int64_t b, int64_t e, int) { body(b, e); });
}

}  // namespace mb::ggml
