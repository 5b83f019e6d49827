#pragma once

#include "audio/AudioError.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/LegacyPercentileCriterion.h"
#include "audio/VADDetector.h"
#include "platform/async/AsyncEvent.h"

#include <memory>
#include <optional>
#include <vector>

namespace mb::test {

// A microphone that yields what the test puts in `samples`; its start may be held.
class FakeRecorder : public AudioRecorderControlling {
public:
    std::vector<float> samples;
    double startupSeconds = 0;
    std::shared_ptr<AsyncEvent> startGate;        // the start waits for it when set
    std::optional<AudioError> startError;          // the start fails with it
    int starts = 0;
    int stops = 0;
    bool recording = false;

    std::optional<AudioDeviceID> selectedDeviceID() const override { return device_; }
    void setSelectedDeviceID(std::optional<AudioDeviceID> id) override { device_ = id; }
    std::function<void(float)> onAudioLevel() const override { return level_; }
    void setOnAudioLevel(std::function<void(float)> callback) override { level_ = std::move(callback); }
    std::function<void()> onConfigurationChange() const override { return configuration_; }
    void setOnConfigurationChange(std::function<void()> callback) override { configuration_ = std::move(callback); }
    bool isRecording() const override { return recording; }
    RecordingMode mode() const override { return mode_; }
    void setMode(RecordingMode mode) override { mode_ = mode; }
    VADDetector& vad() override { return vad_; }
    double lastEngineStartupSeconds() const override { return startupSeconds; }
    qint64 preRollByteCount() const override { return 0; }
    QCoro::Task<void> startRecording(CancellationToken) override {
        ++starts;
        if (startGate) co_await *startGate;
        if (startError) throw AudioErrorException(*startError);
        recording = true;
    }
    QByteArray stopRecording() override {
        ++stops;
        recording = false;
        return {};
    }
    std::shared_ptr<MeetingAudioBuffer> stopMeetingRecording() override { return nullptr; }
    std::vector<float> currentSamples() const override { return samples; }
    void attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer>) override {}
    std::optional<QString> meetingSpillURL() const override { return spillURL; }
    void shutdown() override {}

    std::optional<QString> spillURL;

private:
    std::optional<AudioDeviceID> device_;
    std::function<void(float)> level_;
    std::function<void()> configuration_;
    RecordingMode mode_ = RecordingMode::talk;
    VADDetector vad_{std::make_unique<LegacyPercentileCriterion>(100, 0.01f, 0.15f, 15)};
};

}  // namespace mb::test
