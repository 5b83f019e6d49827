#pragma once

#include "audio/AudioConverter.h"
#include "audio/AudioError.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/CapturedAudioFormat.h"
#include "audio/MicrophoneAuthorization.h"
#include "audio/VADDetector.h"
#include "platform/audioengine/AudioEngine.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class QThreadPool;

namespace mb {

// Records the microphone in the captured format for dictations (in memory) and sessions (into
// a spill on disk, their last minutes also in memory), over a capture engine that it builds,
// proves with a health check, keeps warm for 5 s after a stop and rebuilds after a device or
// configuration change.
// One per process. Its operations run on the main thread; the engine is built on the start's
// own executor thread, and the input tap runs on the engine's audio thread. The tap hands its
// audio over under two mutexes (the mode lock, then the capture lock) and never waits for the
// main thread.
class AudioRecorder : public QObject, public AudioRecorderControlling {
    Q_OBJECT
public:
    explicit AudioRecorder(AudioEngineFactory engineFactory, QObject* parent = nullptr);
    // Over the desktop's sound server.
    explicit AudioRecorder(QObject* parent = nullptr);
    ~AudioRecorder() override;

    std::optional<AudioDeviceID> selectedDeviceID() const override { return selectedDeviceID_; }
    void setSelectedDeviceID(std::optional<AudioDeviceID> id) override { selectedDeviceID_ = id; }
    std::function<void(float)> onAudioLevel() const override { return onAudioLevel_; }
    void setOnAudioLevel(std::function<void(float)> callback) override { onAudioLevel_ = std::move(callback); }
    std::function<void()> onConfigurationChange() const override { return onConfigurationChange_; }
    void setOnConfigurationChange(std::function<void()> callback) override { onConfigurationChange_ = std::move(callback); }

    bool isRecording() const override { return isRecording_; }
    RecordingMode mode() const override;
    void setMode(RecordingMode mode) override;
    VADDetector& vad() override;
    double lastEngineStartupSeconds() const override { return lastEngineStartupSeconds_; }
    qint64 preRollByteCount() const override { return preRollByteCount_; }

    QCoro::Task<void> startRecording(CancellationToken token = CancellationToken()) override;
    QByteArray stopRecording() override;
    std::shared_ptr<MeetingAudioBuffer> stopMeetingRecording() override;
    std::vector<float> currentSamples() const override;
    void attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill) override;
    std::optional<QString> meetingSpillURL() const override;
    std::shared_ptr<MeetingAudioBuffer> meetingBuffer() const override;
    QByteArray capturedPCM() const override;
    qint64 promoteToMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill, qint64 fromByte) override;
    void shutdown() override;

    static std::vector<float> floatSamples(const QByteArray& pcm16) { return CapturedAudioFormat::floatSamples(pcm16); }
    static QByteArray writeWAVHeader(const QByteArray& pcm, uint32_t sampleRate, uint16_t channels) {
        return CapturedAudioFormat::writeWAVHeader(pcm, sampleRate, channels);
    }

    // Replaceable for tests.
    MicrophoneAuthorization microphoneAuthorization = MicrophoneAuthorization::system();
    std::function<double()> absoluteClock;           // seconds, for durations in log lines
    std::function<QString()> spillDirectory;         // where a session's spill is made
    double idleTimeout = 5.0;                        // seconds before a stopped engine lets the microphone go
    double minimumRecordingDuration = 0.1;           // shortest dictation kept, in seconds
    std::chrono::milliseconds healthCheckWait{150};
    std::chrono::milliseconds retryPause{100};

    // What the capture buffer keeps of a session with a spill attached: one to two minutes
    // of its latest audio. Nothing reads further back (the session side reads the spill), and
    // the whole would hold 230 MB after two hours and grow it on the audio thread.
    static constexpr qsizetype sessionBufferBytes = qsizetype(60 * CapturedAudioFormat::bytesPerSecond);
    static constexpr int maxEngineRetries = 2;
    static constexpr uint32_t tapBufferFrames = 4096;
    static constexpr int levelSampleInterval = 1;
    static constexpr double targetSampleRate = CapturedAudioFormat::sampleRate;
    static constexpr uint32_t targetChannels = CapturedAudioFormat::channels;

    // The engine's state, for the owner's checks and for tests.
    bool hasEngine() const { return bool(engine_); }
    bool isEngineRunning() const { return engine_ && engine_->isRunning(); }
    std::optional<AudioDeviceID> activeDeviceID() const { return activeDeviceID_; }
    bool isIdleReleasePending() const { return idleTimer_.isActive(); }
    int tapCallbacksSinceStart() const;

    struct TapState;
    struct TapConverter;

private:
    struct BuiltEngine;

    QCoro::Task<bool> ensureEngineRunning(CancellationToken token);
    QCoro::Task<void> makeEngine();
    static std::shared_ptr<BuiltEngine> buildEngine(const AudioEngineFactory& factory, std::optional<AudioDeviceID> device,
                                                    bool inputFormatHeld, std::function<void(float)> level,
                                                    std::shared_ptr<TapState> tap, std::function<double()> clock);
    static void setInputDevice(AudioEngine& engine, AudioDeviceID id);
    qint64 beginCapture(bool clearingBuffer, const QString& directory);
    void handleConfigurationChange();
    void scheduleIdleRelease();
    void cancelIdleRelease();
    void releaseEngine();
    double now() const;

    AudioEngineFactory engineFactory_;
    std::shared_ptr<TapState> tap_;
    std::unique_ptr<QThreadPool> startExecutor_;

    std::unique_ptr<AudioEngine> engine_;
    std::shared_ptr<TapConverter> converter_;  // the tap's converter, shared with it
    std::optional<AudioStreamFormat> inputFormat_;
    bool targetFormatMade_ = false;
    std::optional<AudioDeviceID> activeDeviceID_;
    bool configChangeObserved_ = false;
    QTimer idleTimer_;

    bool isRecording_ = false;
    std::optional<AudioDeviceID> selectedDeviceID_;
    std::function<void(float)> onAudioLevel_;
    std::function<void()> onConfigurationChange_;
    double lastEngineStartupSeconds_ = 0;
    qint64 preRollByteCount_ = 0;
    // Raised by shutdown(): a start in flight finds it changed when it resumes and gives up.
    quint64 shutdownGeneration_ = 0;
};

}  // namespace mb
