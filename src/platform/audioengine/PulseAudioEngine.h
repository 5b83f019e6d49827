#pragma once

#include "platform/audioengine/AudioEngine.h"

#include <memory>

namespace mb {

// Capture from the desktop's sound server over the PulseAudio protocol (PulseAudio itself, or
// PipeWire's server for it), at the device's own preferred rate and sample format. The devices
// are those of Qt Multimedia's list; the stream is ours because Qt's QAudioSource waits forever
// for a stream whose device has just gone and silently follows a stream the server moves
// elsewhere. Each engine has its own connection and thread (its audio thread), where the data is
// cut into buffers of the tap's length and handed over as the first channel's floats. The stream
// is pinned to its device: when the device goes away, the default input changes (for an engine on
// the default) or the device's format changes, the engine stops and reports a configuration change.
// Any thread but its audio thread may call it; one caller at a time.
class PulseAudioEngine : public AudioEngine {
public:
    PulseAudioEngine();  // input: the system's default input at this moment
    ~PulseAudioEngine() override;
    PulseAudioEngine(const PulseAudioEngine&) = delete;
    PulseAudioEngine& operator=(const PulseAudioEngine&) = delete;

    int32_t setInputDevice(AudioDeviceID id) override;
    AudioStreamFormat inputFormat() override;
    std::optional<AudioEngineError> inputLookupError() override;
    void installTap(uint32_t bufferFrames, Tap tap) override;
    void removeTap() override;
    void prepare() override;
    std::optional<AudioEngineError> start() override;
    void stop() override;
    bool isRunning() const override;
    void setConfigurationChangeHandler(std::function<void()> handler) override;

    // The server hands data over in fragments this long; the tap's buffers are made of them.
    static constexpr uint32_t fragmentFrames = 1024;
    // Longest wait for the server to accept the connection or the stream.
    static constexpr int connectTimeoutMs = 5000;

    static AudioEngineFactory factory();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace mb
