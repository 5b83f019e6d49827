#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mb::ggml {

// Owns size() - 1 worker threads; the calling thread takes part as thread 0. One
// job at a time: the parallelFor calls come from one thread only.
// Work is handed out in chunks to whichever thread is free, and a job ends when its
// chunks are done, so a worker the system has not scheduled yet (a busy machine)
// holds nobody up. Workers spin briefly between jobs (the decoder issues many short
// ones per token), then (unless made to sleep at once) yield their core, then sleep; the
// caller, waiting for the last chunks, spins briefly, then sleeps.
// The cores this process may run on: the affinity mask's, which a container, a CPU set or
// taskset narrows, where the machine's core count would start threads that only wait their
// turn and, spinning between jobs, slow the ones doing the work.
int usableCoreCount();

// The thread count the speech runtimes use when none is asked for: the usable cores, at
// most 8 (more rarely pays off for these products).
int defaultThreadCount();

class ThreadPool {
public:
    using Body = std::function<void(int64_t begin, int64_t end, int thread)>;

    // What a worker does once its spin between jobs is over. Yielding the core for a while
    // keeps it at hand for the many short jobs of a decoder's token; a pool of few long jobs
    // (the diarizer's) sleeps at once: there the waits are the ends of jobs that a preempted
    // worker holds up, and on a busy machine yielding through them cost more processor time
    // than the chunks, and left the workers late for the next job.
    enum class Waiting { yieldThenSleep, sleep };

    explicit ThreadPool(int threads, Waiting waiting = Waiting::yieldThenSleep);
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

    // `panels` panels of `pieces` pieces each, whose pieces share what prepare(panel, thread)
    // makes (a product's packed weights, where every thread can read them): a thread takes the
    // next panel, prepares it and runs its pieces in order; one that finds every panel taken
    // helps with the pieces left in prepared panels, the fullest first. Each thread so works
    // on a panel of its own, in its cache, while one the system preempted holds up only the
    // piece it is in, not the rest of its panel. A piece may run on any thread.
    using PanelPrepare = std::function<void(int64_t panel, int thread)>;
    using PanelPiece = std::function<void(int64_t panel, int64_t piece, int thread)>;
    void parallelForPanels(int64_t panels, int64_t pieces, const PanelPrepare& prepare, const PanelPiece& piece);

private:
    void workerLoop(int index);
    void work(int thread);

    int threads_;
    Waiting waiting_;
    std::vector<std::thread> workers_;

    // The current job, written by the caller before it bumps the generation: all on one cache
    // line, so that a waiting worker fetches a new job in one transfer.
    struct alignas(64) Job {
        std::atomic<uint64_t> generation{0};
        std::atomic<bool> closed{true};  // no worker may join any more
        const Body* body = nullptr;
        int64_t count = 0;
        int64_t grain = 1;
    } job_;
    // On a cache line of its own: every chunk taken writes it.
    alignas(64) std::atomic<int64_t> next_{0};
    // Per worker, on a line of its own, whether it is inside the current job: the job is done
    // when it is closed and no worker is inside it, so no chunk need be counted as finished,
    // and joining or leaving writes no line another worker writes.
    struct alignas(64) Inside {
        std::atomic<bool> value{false};
    };
    std::unique_ptr<Inside[]> inside_;
    // parallelForPanels' panels: the next piece to hand out and whether it is prepared.
    struct alignas(64) Panel {
        std::atomic<int64_t> next{0};
        std::atomic<bool> ready{false};
    };
    std::unique_ptr<Panel[]> panels_;
    int64_t panelCapacity_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> callerAsleep_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;  // the caller's, for the last worker leaving a job
};

}  // namespace mb::ggml
