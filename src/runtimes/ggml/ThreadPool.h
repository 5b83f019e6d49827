#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mb::ggml {

// Owns size() - 1 worker threads; the calling thread takes part as thread 0.
// One job at a time: run() and parallelFor() are called from one thread only.
// Workers spin briefly between jobs (the decoder issues many short ones per token)
// and then sleep.
class ThreadPool {
public:
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int size() const { return threads_; }

    // Runs job(thread, threads) on every thread and returns when all have finished.
    void run(const std::function<void(int thread, int threads)>& job);

    // Splits [0, count) into contiguous ranges, one per thread (fewer when count is small).
    void parallelFor(int64_t count, const std::function<void(int64_t begin, int64_t end)>& body);

    // Hands out [0, count) in chunks of `grain` to whichever thread is free.
    void parallelForDynamic(int64_t count, int64_t grain, const std::function<void(int64_t begin, int64_t end, int thread)>& body);

private:
    void workerLoop(int index);

    int threads_;
    std::vector<std::thread> workers_;
    const std::function<void(int, int)>* job_ = nullptr;
    std::atomic<uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace mb::ggml
