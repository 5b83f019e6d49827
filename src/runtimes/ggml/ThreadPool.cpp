#include "runtimes/ggml/ThreadPool.h"

#include <algorithm>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MB_PAUSE() _mm_pause()
#else
#define MB_PAUSE() std::this_thread::yield()
#endif

namespace mb::ggml {

int usableCoreCount() {
#if defined(__linux__)
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof(mask), &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
#endif
    return std::max(1, int(std::thread::hardware_concurrency()));
}

int defaultThreadCount() { return std::clamp(usableCoreCount(), 1, 8); }

namespace {
// A waiting thread first spins (a job usually follows within microseconds), then
// (workers that may) yields its core to whatever else is runnable, then sleeps.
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

ThreadPool::ThreadPool(int threads, Waiting waiting)
    : threads_(std::max(1, threads)), waiting_(waiting), inside_(new Inside[size_t(threads_)]) {
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
        job_.generation.fetch_add(1);
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void ThreadPool::work(int thread) {
    const Body& body = *job_.body;
    const int64_t count = job_.count, grain = job_.grain;
    for (;;) {
        const int64_t begin = next_.fetch_add(grain);
        if (begin >= count) return;
        body(begin, std::min(count, begin + grain), thread);
    }
}

void ThreadPool::workerLoop(int index) {
    uint64_t seen = 0;
    const int rounds = kPauseRounds + (waiting_ == Waiting::yieldThenSleep ? kYieldRounds : 0);
    for (;;) {
        for (int round = 0; job_.generation.load(std::memory_order_acquire) == seen && round < rounds; ++round)
            backOff(round);
        if (job_.generation.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return job_.generation.load() != seen; });
        }
        seen = job_.generation.load();
        if (stop_.load()) return;
        // Join only a job that is still open; the caller waits for every thread that
        // joined before it hands out the next one (and a thread that joins after the job
        // closed sees that it has, the two sides' orders being sequentially consistent).
        inside_[size_t(index)].value.store(true);
        if (!job_.closed.load() && job_.generation.load() == seen) work(index);
        inside_[size_t(index)].value.store(false);
        // A caller that gave up spinning sleeps until the last worker is out. Both sides' orders
        // being sequentially consistent, either it sees this worker out or this worker sees it asleep.
        if (callerAsleep_.load()) {
            std::lock_guard lock(mutex_);
            done_.notify_one();
        }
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
    job_.body = &body;
    job_.count = count;
    job_.grain = grain;
    next_.store(0);
    job_.closed.store(false);
    {
        std::lock_guard lock(mutex_);
        job_.generation.fetch_add(1);
    }
    wake_.notify_all();
    work(0);
    // Every chunk is taken: the ones still running belong to workers inside the job.
    job_.closed.store(true);
    // Usually the last chunks end within microseconds of each other. A worker the system
    // preempted inside its chunk may take a whole time slice to finish it, and spinning or
    // yielding meanwhile takes the core from it (or from the machine's other work): after a
    // short spin the caller sleeps until the workers are out.
    auto anyInside = [&] {
        for (int i = 1; i < threads_; ++i)
            if (inside_[size_t(i)].value.load()) return true;
        return false;
    };
    for (int round = 0; round < kPauseRounds && anyInside(); ++round) MB_PAUSE();
    if (anyInside()) {
        std::unique_lock lock(mutex_);
        callerAsleep_.store(true);
        done_.wait(lock, [&] { return !anyInside(); });
        callerAsleep_.store(false);
    }
    job_.body = nullptr;
}

void ThreadPool::parallelFor(int64_t count, const std::function<void(int64_t, int64_t)>& body) {
    const int64_t grain = std::max<int64_t>(1, (count + 4 * threads_ - 1) / (4 * threads_));
    parallelForDynamic(count, grain, [&](int64_t b, int64_t e, int) { body(b, e); });
}

void ThreadPool::parallelForPanels(int64_t panels, int64_t pieces, const PanelPrepare& prepare,
                                   const PanelPiece& piece) {
    if (panels <= 0 || pieces <= 0) return;
    if (panels > panelCapacity_) {
        panels_.reset(new Panel[size_t(panels)]);
        panelCapacity_ = panels;
    }
    for (int64_t p = 0; p < panels; ++p) {
        panels_[size_t(p)].next.store(0, std::memory_order_relaxed);
        panels_[size_t(p)].ready.store(false, std::memory_order_relaxed);
    }
    // Items [0, panels) take a panel each; the items after them, taken once every panel is,
    // help (one per thread is enough: a helper leaves only when no prepared panel has pieces).
    parallelForDynamic(panels + threads_, 1, [&](int64_t item, int64_t, int thread) {
        if (item < panels) {
            Panel& own = panels_[size_t(item)];
            prepare(item, thread);
            own.ready.store(true, std::memory_order_release);
            for (int64_t i; (i = own.next.fetch_add(1, std::memory_order_relaxed)) < pieces;) piece(item, i, thread);
            return;
        }
        for (;;) {
            int64_t fullest = -1, most = 0;
            for (int64_t p = 0; p < panels; ++p) {
                const Panel& other = panels_[size_t(p)];
                if (!other.ready.load(std::memory_order_acquire)) continue;
                const int64_t left = pieces - other.next.load(std::memory_order_relaxed);
                if (left > most) most = left, fullest = p;
            }
            if (fullest < 0) return;
            const int64_t i = panels_[size_t(fullest)].next.fetch_add(1, std::memory_order_relaxed);
            if (i < pieces) piece(fullest, i, thread);
        }
    });
}

}  // namespace mb::ggml
