/*
 * Imitates a capture engine with results and a signal taken from a World shared with the test,
 * which also records what was done to the engines. start() launches a feeder thread that hands the
 * tap one buffer per interval; deliver() does the same on the caller's thread. Where both are
 * needed, tapMutex_ is taken before the World's mutex, and new code must keep that order.
 */
#include "platform/audioengine/fakes/FakeAudioEngine.h"

#include <QCoreApplication>

#include <algorithm>

namespace mb {

FakeAudioEngine* FakeAudioEngine::World::latest() {
    std::lock_guard lock(mutex);
    return alive.empty() ? nullptr : alive.back();
}

FakeAudioEngine::FakeAudioEngine(std::shared_ptr<World> world) : world_(std::move(world)) {
    std::lock_guard lock(world_->mutex);
    ++world_->created;
    world_->alive.push_back(this);
}

FakeAudioEngine::~FakeAudioEngine() {
    // Runs before the lock is taken, because stop() locks the same non-recursive mutex to count
    // itself.
    stop();
    std::lock_guard lock(world_->mutex);
    world_->alive.erase(std::remove(world_->alive.begin(), world_->alive.end(), this), world_->alive.end());
}

AudioEngineFactory FakeAudioEngine::factory(std::shared_ptr<World> world) {
    return [world] { return std::make_unique<FakeAudioEngine>(world); };
}

bool FakeAudioEngine::hasInputUnit() const {
    std::lock_guard lock(world_->mutex);
    return world_->hasInputUnit;
}

int32_t FakeAudioEngine::setInputDevice(AudioDeviceID id) {
    std::lock_guard lock(world_->mutex);
    world_->devicesSet.push_back(id);
    return world_->setInputDeviceStatus;
}

AudioStreamFormat FakeAudioEngine::inputFormat() {
    std::lock_guard lock(world_->mutex);
    return world_->format;
}

void FakeAudioEngine::installTap(uint32_t bufferFrames, Tap tap) {
    std::lock_guard lock(tapMutex_);
    bufferFrames_ = bufferFrames;
    tap_ = std::move(tap);
}

void FakeAudioEngine::removeTap() {
    std::lock_guard lock(tapMutex_);
    tap_ = nullptr;
}

std::optional<AudioEngineError> FakeAudioEngine::start() {
    {
        std::lock_guard lock(world_->mutex);
        // A refused start is not counted and launches no feeder.
        if (world_->startError) return world_->startError;
        ++world_->started;
    }
    running_ = true;
    // The feeder runs while started and delivers while feeding is on.
    if (!feeder_.joinable()) {
        feederStop_ = false;
        feeder_ = std::thread([this] { feedLoop(); });
    }
    return std::nullopt;
}

void FakeAudioEngine::stop() {
    const bool wasRunning = running_.exchange(false);
    {
        std::lock_guard lock(feedMutex_);
        // Set under the mutex the feeder waits with, so the wake-up cannot fall between its check
        // and its sleep.
        feederStop_ = true;
    }
    feedWake_.notify_all();
    // Waits for a buffer in progress, so stop() must not be called from a tap running on the
    // feeder thread.
    if (feeder_.joinable()) feeder_.join();
    if (wasRunning) {
        std::lock_guard lock(world_->mutex);
        ++world_->stopped;
    }
}

void FakeAudioEngine::setConfigurationChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(*handlerMutex_);
    *handler_ = std::move(handler);
}

void FakeAudioEngine::setFeeding(bool feeds) {
    world_->feeds = feeds;
    std::lock_guard lock(tapMutex_);  // a delivery in flight holds it
}

void FakeAudioEngine::feedOnce() {
    std::lock_guard lock(tapMutex_);
    if (running_ && world_->feeds) deliverLocked(bufferFrames_);
}

void FakeAudioEngine::deliver(std::optional<uint32_t> frames) {
    std::lock_guard lock(tapMutex_);
    // Checks neither running_ nor feeds, so a test can push buffers into a stopped engine.
    deliverLocked(frames.value_or(bufferFrames_));
}

void FakeAudioEngine::deliverLocked(uint32_t n) {
    std::vector<float> samples(n);
    std::function<float(uint64_t)> signal;
    {
        std::lock_guard w(world_->mutex);
        // Copied so that the signal runs without the World's mutex.
        signal = world_->signal;
    }
    // Keeps the signal continuous across buffers: after a first buffer of 4096 frames the next
    // starts at frame 4096.
    const uint64_t first = frame_.fetch_add(n);
    for (uint32_t i = 0; i < n; ++i) samples[i] = signal(first + i);
    if (tap_) tap_(AudioInputBuffer{samples.data(), n});
}

void FakeAudioEngine::triggerConfigurationChange() {
    stop();
    // The shared pointers let the queued call outlive the engine. The handler is read when the
    // call runs, so a replacement made before then is the one called.
    auto handler = handler_;
    auto mutex = handlerMutex_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handler, mutex] {
            std::function<void()> fn;
            {
                std::lock_guard lock(*mutex);
                fn = *handler;
            }
            if (fn) fn();
        },
        Qt::QueuedConnection);
}

void FakeAudioEngine::feedLoop() {
    std::chrono::milliseconds interval;
    {
        std::lock_guard lock(world_->mutex);
        // Read once per thread, so a changed interval applies from the next launch of the feeder.
        interval = world_->feedInterval;
    }
    std::unique_lock lock(feedMutex_);
    while (!feederStop_) {
        if (feedWake_.wait_for(lock, interval, [this] { return feederStop_; })) break;
        // Released while feeding, so stop() can set its flag without waiting for the tap.
        lock.unlock();
        feedOnce();
        lock.lock();
    }
}

}  // namespace mb
