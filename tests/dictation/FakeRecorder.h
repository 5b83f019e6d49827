#pragma once

#include "audio/AudioError.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/LegacyPercentileCriterion.h"
#include "audio/MeetingAudioBuffer.h"
#include "audio/VADDetector.h"
#include "platform/async/AsyncEvent.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace mb::test {

// A microphone that yields what the test puts in `samples`; its start may be held. In
// session mode a start opens a real spill in `spillFolder`, when one is given.
class FakeRecorder : public AudioRecorderControlling {
public:
    std::vector<float> samples;
    double startupSeconds = 0;
    std::shared_ptr<AsyncEvent> startGate;        // the start waits for it when set
    std::optional<AudioError> startError;          // the start fails with it
    std::exception_ptr startException;             // or with this, when set
    int starts = 0;
    int stops = 0;
    bool recording = false;
    QString spillFolder;
    // Runs before each copy of the dictation, as the tap appending meanwhile would.
    std::function<void()> beforeSnapshot;
    int meetingStops = 0;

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
        if (startException) std::rethrow_exception(startException);
        recording = true;
        if (mode_ == RecordingMode::meeting && !spillFolder.isEmpty())
            spill_ = std::make_shared<MeetingAudioBuffer>(
                spillFolder, MeetingAudioBuffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
    }
    QByteArray stopRecording() override {
        ++stops;
        recording = false;
        return {};
    }
    std::shared_ptr<MeetingAudioBuffer> stopMeetingRecording() override {
        ++meetingStops;
        recording = false;
        mode_ = RecordingMode::talk;
        auto spill = std::move(spill_);
        spill_.reset();
        if (spill) spill->synchronize();
        return spill;
    }
    std::vector<float> currentSamples() const override { return samples; }
    void attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill) override {
        spill_ = std::move(spill);
        mode_ = RecordingMode::meeting;
    }
    std::optional<QString> meetingSpillURL() const override {
        if (spillURL) return spillURL;
        if (mode_ == RecordingMode::meeting && spill_) return spill_->fileURL();
        return std::nullopt;
    }
    std::shared_ptr<MeetingAudioBuffer> meetingBuffer() const override {
        return mode_ == RecordingMode::meeting ? spill_ : nullptr;
    }
    QByteArray capturedPCM() const override {
        if (beforeSnapshot) beforeSnapshot();
        QByteArray pcm(qsizetype(samples.size() * 2), '\0');
        auto* out = reinterpret_cast<qint16*>(pcm.data());
        for (std::size_t i = 0; i < samples.size(); ++i) out[i] = qint16(std::clamp(std::lrint(samples[i] * 32768.0f), -32768L, 32767L));
        return pcm;
    }
    qint64 promoteToMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill, qint64 fromByte) override {
        const QByteArray pcm = capturedPCM();
        const qint64 handed = std::max<qint64>(0, pcm.size() - fromByte);
        if (spill && handed > 0) spill->append(reinterpret_cast<const qint16*>(pcm.constData() + fromByte), handed);
        attachMeetingBuffer(std::move(spill));
        return handed;
    }
    void shutdown() override {}

    std::optional<QString> spillURL;

private:
    std::optional<AudioDeviceID> device_;
    std::function<void(float)> level_;
    std::function<void()> configuration_;
    RecordingMode mode_ = RecordingMode::talk;
    std::shared_ptr<MeetingAudioBuffer> spill_;
    VADDetector vad_{std::make_unique<LegacyPercentileCriterion>(100, 0.01f, 0.15f, 15)};
};

}  // namespace mb::test
