#pragma once

#include "core/RecordingMode.h"
#include "platform/async/CancellationToken.h"
#include "platform/audiodevices/AudioDeviceSystem.h"

#include <QByteArray>
#include <QString>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mb {

class MeetingAudioBuffer;
class VADDetector;

// What the capture controllers hold the recorder by. Main thread, except where noted.
class AudioRecorderControlling {
public:
    virtual ~AudioRecorderControlling() = default;

    // The input device for the next engine build; none is the system's default input.
    virtual std::optional<AudioDeviceID> selectedDeviceID() const = 0;
    virtual void setSelectedDeviceID(std::optional<AudioDeviceID> id) = 0;
    // Called on the audio thread with each input buffer's RMS level (0…1) while capturing; the
    // function set when an engine is built serves that engine.
    virtual std::function<void(float)> onAudioLevel() const = 0;
    virtual void setOnAudioLevel(std::function<void(float)> callback) = 0;
    // Called on the main thread when the engine's configuration changes during a capture.
    virtual std::function<void()> onConfigurationChange() const = 0;
    virtual void setOnConfigurationChange(std::function<void()> callback) = 0;

    virtual bool isRecording() const = 0;
    virtual RecordingMode mode() const = 0;
    virtual void setMode(RecordingMode mode) = 0;
    virtual VADDetector& vad() = 0;
    virtual double lastEngineStartupSeconds() const = 0;
    virtual qint64 preRollByteCount() const = 0;

    // Begins a capture in the current mode. Throws AudioErrorException, AudioEngineStartException,
    // or CancellationError when the token is cancelled during the engine's health check.
    virtual QCoro::Task<void> startRecording(CancellationToken token = CancellationToken()) = 0;
    // Ends a dictation: the WAV image of what was kept (the header alone when nothing was).
    virtual QByteArray stopRecording() = 0;
    // Ends a session and hands its flushed spill over; none when no spill was attached.
    virtual std::shared_ptr<MeetingAudioBuffer> stopMeetingRecording() = 0;
    // The dictation so far, as floats; the capture goes on untouched.
    virtual std::vector<float> currentSamples() const = 0;
    // From the next input buffer on, the capture also goes to this spill, in meeting mode.
    virtual void attachMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill) = 0;
    // The audio file of the spill the session capture writes now (read under the mode lock).
    virtual std::optional<QString> meetingSpillURL() const = 0;
    // The spill the session capture writes now (read under the mode lock); none in a dictation.
    virtual std::shared_ptr<MeetingAudioBuffer> meetingBuffer() const = 0;
    // A copy of the dictation's PCM so far, taken under the capture lock.
    virtual QByteArray capturedPCM() const = 0;
    // Turns the running dictation into a session in one step, holding the tap off meanwhile:
    // the dictation's bytes from `fromByte` on go to the spill, and from the next input buffer
    // on the tap appends there. Answers how many bytes it handed over.
    virtual qint64 promoteToMeetingBuffer(std::shared_ptr<MeetingAudioBuffer> spill, qint64 fromByte) = 0;
    // Stops everything at once, without a log.
    virtual void shutdown() = 0;
};

}  // namespace mb
