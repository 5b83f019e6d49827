#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mb::ggml {

// Owns size() - 1 worker threads; the calling thread takes part as thread 0. One
// job at a time: the parallelFor calls come from one thread only.
// Work is handed out in chunks to whichever thread is free, and a job ends when its
// chunks are done, so a worker the system has not scheduled yet (a busy machine)
// holds nobody up. Workers spin briefly between jobs (the decoder issues many short
// ones per token), then yield their core, then sleep.
// The thread count the speech runtimes use when none is asked for: the machine's cores, at
// most 8 (more rarely pays off for these products).
int defaultThreadCount();

class ThreadPool {
public:
    using Body = std::function<void(int64_t begin, int64_t end, int thread)>;

    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return threads_; }

    // body(begin, end, thread) over [0, count) in chunks of `grain` (never more, whatever the
    // pool's size); thread is in [0, size()) and runs one chunk at a time, so per-thread
    // scratch needs no lock.
    void parallelForDynamic(int64_t count, int64_t grain, const Body& body);

    // The same with chunks sized for the pool (a few per thread).
    void parallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body);

private:
    void workerLoop(int index);
    void work(int thread);

    int threads_;
    std::vector<std::thread> workers_;

    // The current job; written by the caller before it bumps the generation.
    const Body* body_ = nullptr;
    int64_t count_ = 0;
    int64_t grain_ = 1;
    // Each on a cache line of its own: every chunk taken or finished writes one of them.
    alignas(64) std::atomic<int64_t> next_{0};
    alignas(64) std::atomic<int64_t> done_{0};
    alignas(64) std::atomic<bool> closed_{true};
    std::atomic<int> active_{0};  // workers inside the current job

    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace mb::ggml
