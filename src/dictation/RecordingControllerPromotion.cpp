#include "dictation/RecordingController.h"

#include "audio/AudioRecorder.h"
#include "audio/AudioRecorderControlling.h"
#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "audio/VADDetector.h"
#include "formats/FormatLibrary.h"
#include "platform/log/Logger.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace mb {

namespace {

const Logger& log() { return Logger::audio(); }

// Float samples back to 16-bit PCM: 1 or more is full scale, anything else is clamped at −1
// and scaled by 32767, truncated toward zero.
std::vector<qint16> pcm16(const std::vector<float>& samples, std::size_t from) {
    std::vector<qint16> out;
    out.reserve(samples.size() - std::min(from, samples.size()));
    for (std::size_t i = from; i < samples.size(); ++i) {
        const float v = samples[i];
        out.push_back(v >= 1.0f ? qint16(32767) : qint16(std::max(v, -1.0f) * 32767.0f));
    }
    return out;
}

void appendSamples(MeetingAudioBuffer& spill, const std::vector<qint16>& pcm) {
    spill.append(pcm.data(), qint64(pcm.size()) * 2);
}

}  // namespace

QCoro::Task<bool> RecordingController::promoteToMeeting() {
    // One main-thread turn: nothing below suspends, so no key release or menu action can run
    // between the steps.
    const RecordingMode mode = recorder_->mode();
    if (!recorder_->isRecording() || mode != RecordingMode::talk) {
        log().info("⬆️ promote: guard failed — isRecording={}, mode={}", int(recorder_->isRecording()),
                   pub(QString::fromLatin1(mode == RecordingMode::talk ? "talk" : "meeting")));
        co_return false;
    }
    if (talk_.isTalkStopInFlight()) {
        log().info("⬆️ promote: refused — a Talk stop is already in flight (#555)");
        co_return false;
    }
    log().info("⬆️ promote: starting Talk→Meeting promotion");

    recorder_->vad().clearSilenceCallback();
    talk_.takeSilenceStop();

    // The bytes are copied under the capture lock; the conversion runs outside it.
    const std::vector<float> first = AudioRecorder::floatSamples(recorder_->capturedPCM());
    log().info("⬆️ promote: snapped {} samples ({}s)", qint64(first.size()),
               pub(QString::number(double(first.size()) / double(sampleRate), 'f', 1)));

    MeetingAudioBuffer::SpillMetadata metadata = MeetingAudioBuffer::SpillMetadata::fresh(wallClock());
    if (const auto started = status_.recordingStartTime()) metadata.startedAt = *started;
    metadata.language = settings_.inputLanguage();
    metadata.formatID = settings_.activeFormatID();
    QDir().mkpath(spillDirectory());
    auto spill = std::make_shared<MeetingAudioBuffer>(spillDirectory(), metadata);

    if (!first.empty()) {
        appendSamples(*spill, pcm16(first, 0));
        spill->synchronize();
        log().info("⬆️ promote: {} pre-promotion samples on disk", spill->totalBytesWritten() / 2);
    }
    // The tap kept appending while the snapshot was written.
    const std::vector<float> second = AudioRecorder::floatSamples(recorder_->capturedPCM());
    if (second.size() > first.size()) {
        appendSamples(*spill, pcm16(second, first.size()));
        spill->synchronize();
        log().info("⬆️ promote: +{} flush-window delta samples on disk", qint64(second.size() - first.size()));
    }
    // What came in after the second snapshot goes over with the flip itself, under the
    // capture lock, so no sample falls between the two.
    const qint64 last = recorder_->promoteToMeetingBuffer(spill, qint64(std::max(first.size(), second.size())) * 2);
    if (last > 0) log().info("⬆️ promote: +{} samples handed over with the mode flip", last / 2);

    settleTalkDictation();
    log().info("⬆️ promote: mode flip → .meeting (tap appending to disk from now)");
    status_.setRecordingMode(RecordingMode::meeting);
    selectMeetingFormatForPromotion();

    if (!session_.meetingScheduler()) {
        std::shared_ptr<ChunkedTranscriptionScheduler> scheduler = makeSessionScheduler();
        session_.setScheduler(scheduler);
        recorder_->vad().setProfile(sessionChunkingProfile(scheduler));
        log().info("⬆️ promote: scheduler created + VAD chunk boundary wired");
    }
    talk_.handOverToSession();
    if (engineProvider_.prepareForMeetingPromotion) engineProvider_.prepareForMeetingPromotion();

    if (const auto current = recorder_->meetingBuffer())
        current->updateMetadata(settings_.inputLanguage(), formatLibrary_.activeFormat().id);
    log().info("⬆️ promote: complete — recording continues as Meeting session capture");
    co_return true;
}

}  // namespace mb
