#pragma once

#include "platform/audiodevices/AudioDeviceSystem.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mb {

// The format an engine's input delivers, whatever the device prefers.
struct AudioStreamFormat {
    double sampleRate = 0;
    uint32_t channelCount = 0;
    QString description;  // printable, for log lines
};

// One input buffer as the tap sees it: the float samples of the first channel.
struct AudioInputBuffer {
    const float* channel0 = nullptr;  // null when the buffer carries no float data
    uint32_t frameLength = 0;
};

// Why an engine did not start: a numeric code, its domain and a readable description.
struct AudioEngineError {
    int64_t code = 0;
    QString domain;
    QString description;
};

namespace AudioEngineStatus {
constexpr int32_t ok = 0;
constexpr int32_t badDevice = 0x21646576;        // "!dev": no attached device has this id
constexpr int64_t noConnection = -10877;         // the input is connected to no device
}  // namespace AudioEngineStatus

// The platform's capture engine: one input, a tap that receives its buffers on the audio
// thread, start and stop. Built, started and stopped by one caller at a time from any thread
// but the audio thread.
class AudioEngine {
public:
    using Tap = std::function<void(const AudioInputBuffer&)>;

    virtual ~AudioEngine() = default;

    // Whether the input can be pointed at a device at all.
    virtual bool hasInputUnit() const { return true; }
    // Points the input at a device instead of the system default; 0 on success.
    virtual int32_t setInputDevice(AudioDeviceID id) = 0;
    virtual AudioStreamFormat inputFormat() = 0;
    // Why the last inputFormat() found no input because the platform's sound service was not
    // reached (its refusal or its absence); none when it was reached or the engine cannot tell.
    virtual std::optional<AudioEngineError> inputLookupError() { return std::nullopt; }
    // The tap asks for buffers of bufferFrames frames; the platform may deliver other lengths.
    virtual void installTap(uint32_t bufferFrames, Tap tap) = 0;
    virtual void removeTap() = 0;
    virtual void prepare() = 0;
    virtual std::optional<AudioEngineError> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // Called on the main thread after the platform changed the engine's configuration (its
    // device went away, the default input or the device's format changed); the engine has
    // stopped by then. An empty handler removes the observer.
    virtual void setConfigurationChangeHandler(std::function<void()> handler) = 0;
};

using AudioEngineFactory = std::function<std::unique_ptr<AudioEngine>()>;

}  // namespace mb
