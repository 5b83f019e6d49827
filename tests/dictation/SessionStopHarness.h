#pragma once

#include "TalkTestSupport.h"

#include "audio/ChunkedTranscriptionScheduler.h"
#include "audio/MeetingAudioBuffer.h"
#include "llm/LLMJobRouter.h"
#include "llm/MemoryInfo.h"
#include "platform/async/CancellationToken.h"
#include "sessions/DiarizationProviding.h"
#include "speech/TranscriptionError.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <deque>
#include <exception>

namespace mb::test {

// A speech engine that answers each call from a script: text, or an error thrown.
class ScriptedSpeechEngine : public TranscriptionEngineProtocol {
public:
    struct Answer {
        QString text;
        std::exception_ptr error;
    };
    std::deque<Answer> script;
    QString defaultText;  // once the script has run out
    int calls = 0;

    static Answer says(QString text) { return {std::move(text), nullptr}; }
    template <class E> static Answer fails(E error) { return {{}, std::make_exception_ptr(std::move(error))}; }

    QCoro::Task<QString> loadedModelVariant() override { co_return QStringLiteral("scripted"); }
    QCoro::Task<bool> isLoaded() override { co_return true; }
    bool transcribesFromStart() const override { return false; }
    bool emitsPhraseHallucinations() const override { return false; }
    bool supportsLanguage(const QString&) const override { return true; }
    QCoro::Task<void> downloadModel(QString, std::function<void(double)>, CancellationToken) override { co_return; }
    QCoro::Task<void> loadModel(QString) override { co_return; }
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString>,
                                                            std::vector<float>, CancellationToken) override {
        ++calls;
        Answer a{defaultText, nullptr};
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        if (a.error) std::rethrow_exception(a.error);
        std::vector<TranscribedSegment> out;
        if (!a.text.isEmpty()) out.push_back({0.0f, float(samples.size()) / 16000.0f, a.text, {}, {}});
        co_return out;
    }
};

// A diarizer with a fixed answer.
class StubDiarizer : public DiarizationProviding {
public:
    bool available = false;
    QList<DiarizedTurn> turns;
    bool isModelAvailable() const override { return available; }
    QCoro::Task<void> prepareModels() override { co_return; }
    QCoro::Task<QList<DiarizedTurn>> diarize(int64_t, DiarizationSpillReader) override { co_return turns; }
};

inline QJsonObject spillSideFile(const QString& audioURL) {
    QFile f(MeetingAudioBuffer::sideFileURL(audioURL));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// The controller over a scripted engine, real spills in a temporary folder, the real session
// store with its file write injected, a stub diarizer, a manual clock for both the waits and
// the dates, and a window stand-in that answers as the test says.
struct SessionStopHarness : TalkHarness {
    std::shared_ptr<ScriptedSpeechEngine> speech = std::make_shared<ScriptedSpeechEngine>();
    QString spills;
    bool failSaves = false;
    int saves = 0;
    QByteArray savedFile;
    bool diarizerAvailable = false;
    QList<DiarizedTurn> diarizerTurns;
    // The window stand-in: how often it opened, with what, and what it answers.
    int presented = 0;
    std::optional<SessionStopArtifacts> presentedArtifacts;
    QString presentedTranscript;
    RecordingController::SessionSummarize summarize;
    std::function<SessionResultApply()> answer = [] {
        SessionResultApply a;
        a.outcome.action = MeetingResultAction::saveOnly;
        return a;
    };
    const QDateTime wallStart = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

    // What the notes side hears of the summary model and which engine writes the notes: the
    // router's on-device engine (no accelerator unless a test sets one).
    MeetingSummaryLLMReadiness summaryReadiness = MeetingSummaryLLMReadiness::ready();
    std::optional<std::chrono::milliseconds> readinessTimeout;
    // The model never gets ready: the wait ends only when its token is cancelled.
    bool readinessWaitsForCancel = false;
    std::shared_ptr<LLMEngineProtocol> notesEngine;
    std::shared_ptr<LLMJobRouter> notesRouter = std::make_shared<LLMJobRouter>();

    SessionStopHarness()
        : TalkHarness({}, nullptr, [this](EngineProvider& p) {
              p.ensureMeetingSummaryReady = [this](std::chrono::milliseconds t,
                                                   CancellationToken token) -> QCoro::Task<MeetingSummaryLLMReadiness> {
                  readinessTimeout = t;
                  if (readinessWaitsForCancel) {
                      co_await token.cancelled();
                      co_return MeetingSummaryLLMReadiness::cancelled();
                  }
                  co_return summaryReadiness;
              };
              p.getLLMEngine = [this] { return notesEngine; };
              p.getJobRouter = [this] { return notesRouter; };
          }) {
        notesRouter->base = [this] { return notesEngine; };
        spills = dir.filePath(QStringLiteral("MeetingSpills"));
        QDir().mkpath(spills);
        recorder->spillFolder = spills;
        speechEngine = speech;
        meetingStore.writeFile = [this](const QString&, const Files::Content& content) -> std::optional<QString> {
            if (failSaves) return QStringLiteral("No space left on device");
            ++saves;
            savedFile = Files::collect(content);
            return std::nullopt;
        };
        controller->wallClock = [this] { return wallNow(); };
        status->now = [this] { return wallNow(); };
        controller->memoryInfoProvider = [] {
            MemoryInfo m;
            m.availableMB = 8192;
            return m;
        };
        controller->diarizerFactory = [this] {
            auto d = std::make_unique<StubDiarizer>();
            d->available = diarizerAvailable;
            d->turns = diarizerTurns;
            return std::unique_ptr<DiarizationProviding>(std::move(d));
        };
        controller->sessionResultPreviewPresenter =
            [this](QString transcript, SessionStopArtifacts artifacts, std::function<QCoro::Task<Readiness>()>,
                   RecordingController::SessionSummarize notes,
                   RecordingController::SpeakerNames) -> QCoro::Task<SessionResultApply> {
            ++presented;
            presentedTranscript = transcript;
            presentedArtifacts = artifacts;
            summarize = notes;
            co_return answer();
        };
    }
    // The store (the base's) writes on a thread of its own into the members above, which go
    // first: its last write lands before they do.
    ~SessionStopHarness() { meetingStore.waitForWrites(); }

    using Readiness = MeetingSummaryLLMReadiness;

    QDateTime wallNow() const {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(manual.now() - startInstant);
        return wallStart.addMSecs(elapsed.count());
    }
    const AsyncClock::time_point startInstant = manual.now();

    void setDiarization(bool on) { defaults.setValue(AppSettings::diarizationEnabledKey.toString(), on); }

    // A running session with `seconds` of audio in its spill; a write fault injector makes
    // the spill one of ours.
    void startSession(double seconds, MeetingAudioBuffer::FaultInjectors faults = {}) {
        runTask(controller->startMeetingRecording());
        ASSERT_EQ(status->status().kind(), AppStatus::Case::recording);
        if (faults.write || faults.openWriteHandle) {
            recorder->meetingBuffer()->deleteFile();
            recorder->attachMeetingBuffer(std::make_shared<MeetingAudioBuffer>(
                spills, MeetingAudioBuffer::SpillMetadata::fresh(wallNow()), std::move(faults)));
        }
        std::vector<qint16> pcm(std::size_t(seconds * 16000));
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = qint16((i % 64) * 100);
        // In pieces, as the tap writes it.
        for (std::size_t at = 0; at < pcm.size(); at += 16000)
            recorder->meetingBuffer()->append(pcm.data() + at, qint64(std::min<std::size_t>(16000, pcm.size() - at)) * 2);
        spillURL = recorder->meetingBuffer()->fileURL();
        manual.advance(std::chrono::seconds(90));
    }
    QString spillURL;

    bool spillOnDisk() const { return QFile::exists(spillURL); }
    bool sideFileOnDisk() const { return QFile::exists(MeetingAudioBuffer::sideFileURL(spillURL)); }

    // Runs the stop; every wait of the manual clock is let go as soon as it begins.
    void stop() {
        auto task = controller->stopMeetingRecording();
        QElapsedTimer guard;
        guard.start();
        while (!task.isReady() && guard.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The 3 s error return is left for the test to release.
            if (manual.sleeperCount() > 0 && !status->status().is(AppStatus::Case::error))
                manual.advance(std::chrono::seconds(1));
        }
        ASSERT_TRUE(task.isReady()) << "the stop never ended";
        runTask(std::move(task));
    }
};

}  // namespace mb::test
