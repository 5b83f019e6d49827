#pragma once

#include "platform/audioengine/AudioEngine.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace mb {

// A capture engine without a device, for tests of its users. While started it feeds its tap from a
// thread of its own (standing in for the audio thread) with a signal of the test's choosing, or
// the test feeds it by hand.
class FakeAudioEngine : public AudioEngine {
public:
    // How the next engines behave, and what happened to them: shared by the factory and the test.
    struct World {
        std::mutex mutex;
        AudioStreamFormat format{48000, 1, QStringLiteral("48000 Hz, 1 ch, float32le")};
        bool hasInputUnit = true;
        int32_t setInputDeviceStatus = AudioEngineStatus::ok;
        std::optional<AudioEngineError> startError;
        // Fed from the engine's thread every interval while started; off, the test calls deliver().
        std::atomic<bool> feeds{true};
        std::chrono::milliseconds feedInterval{20};
        std::function<float(uint64_t frame)> signal = [](uint64_t) { return 0.0f; };

        int created = 0;
        int started = 0;
        int stopped = 0;
        std::vector<AudioDeviceID> devicesSet;
        std::vector<FakeAudioEngine*> alive;  // oldest first

        FakeAudioEngine* latest();
    };

    explicit FakeAudioEngine(std::shared_ptr<World> world);
    ~FakeAudioEngine() override;

    static AudioEngineFactory factory(std::shared_ptr<World> world);

    bool hasInputUnit() const override;
    int32_t setInputDevice(AudioDeviceID id) override;
    AudioStreamFormat inputFormat() override;
    void installTap(uint32_t bufferFrames, Tap tap) override;
    void removeTap() override;
    void prepare() override {}
    std::optional<AudioEngineError> start() override;
    void stop() override;
    bool isRunning() const override { return running_; }
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // One buffer of the tap's length (or of the given length) of the signal, delivered now on the calling thread.
    void deliver(std::optional<uint32_t> frames = std::nullopt);
    // Turns the engine's own feeding on or off; off, it returns once no buffer is on its way.
    void setFeeding(bool feeds);
    // As the platform does after a device change: stops, then tells the handler on the main thread.
    void triggerConfigurationChange();
    uint64_t framesDelivered() const { return frame_; }

private:
    void feedLoop();
    void feedOnce();
    void deliverLocked(uint32_t frames);

    std::shared_ptr<World> world_;
    std::mutex tapMutex_;
    Tap tap_;
    uint32_t bufferFrames_ = 4096;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> frame_{0};
    std::shared_ptr<std::function<void()>> handler_ = std::make_shared<std::function<void()>>();
    std::shared_ptr<std::mutex> handlerMutex_ = std::make_shared<std::mutex>();
    std::thread feeder_;
    std::mutex feedMutex_;
    std::condition_variable feedWake_;
    bool feederStop_ = false;
};

}  // namespace mb
