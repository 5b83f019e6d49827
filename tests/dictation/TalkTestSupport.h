#pragma once

#include "FakeRecorder.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/RecordingController.h"
#include "formats/FormatLibrary.h"
#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "platform/async/AsyncClock.h"
#include "platform/defaults/UserDefaults.h"
#include "preview/ResultPreviewController.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <stdexcept>

namespace mb::test {

// A speech engine that answers from a script; a step may be held until the test lets it go.
class FakeEngine : public TranscriptionEngineProtocol {
public:
    struct Step {
        std::vector<TranscribedSegment> segments;
        std::shared_ptr<AsyncEvent> gate;  // held (ignoring cancellation) until set
        bool fail = false;
    };
    struct Call {
        std::size_t sampleCount = 0;
        std::vector<float> startTimes;
        std::optional<QString> language;
    };

    std::deque<Step> script;
    std::vector<TranscribedSegment> defaultSegments;  // when the script has run out
    std::vector<Call> calls;
    bool fromStart = false;
    bool hallucinations = true;

    QCoro::Task<QString> loadedModelVariant() override { co_return QStringLiteral("fake"); }
    QCoro::Task<bool> isLoaded() override { co_return true; }
    bool transcribesFromStart() const override { return fromStart; }
    bool emitsPhraseHallucinations() const override { return hallucinations; }
    bool supportsLanguage(const QString&) const override { return true; }
    QCoro::Task<void> downloadModel(QString, std::function<void(double)>, CancellationToken) override { co_return; }
    QCoro::Task<void> loadModel(QString) override { co_return; }
    QCoro::Task<std::vector<TranscribedSegment>> transcribe(std::vector<float> samples, std::optional<QString> language,
                                                            std::vector<float> startTimes, CancellationToken) override {
        calls.push_back({samples.size(), startTimes, language});
        Step step{defaultSegments};
        if (!script.empty()) {
            step = std::move(script.front());
            script.pop_front();
        }
        if (step.gate) co_await *step.gate;
        if (step.fail) throw std::runtime_error("engine failed");
        co_return step.segments;
    }
};

inline TranscribedSegment segment(float start, float end, const QString& text) { return {start, end, text, {}, {}}; }

inline std::vector<float> silence(double seconds) { return std::vector<float>(std::size_t(seconds * 16000), 0.0f); }

// Loud enough to count as speech for the silence trim.
inline std::vector<float> tone(double seconds) {
    std::vector<float> s(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.3f * float(std::sin(double(i) * 0.2));
    return s;
}

// The whole capture controller over fakes, a manual clock and a fresh history.
struct TalkHarness {
    QTemporaryDir dir;
    InMemoryUserDefaults defaults;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<StatusManager> status;
    std::unique_ptr<TranscriptionHistory> history;
    CustomDictionary dictionary{QStringLiteral("/nonexistent/custom-dictionary.json")};
    // In the test folder: the stop writes the sessions it stores.
    MeetingStore meetingStore{dir.filePath(QStringLiteral("meetings.json"))};
    std::unique_ptr<FormatLibrary> formats;
    ManualAsyncClock manual;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    // The engine the controller is given; the scripted one unless a test sets another.
    std::shared_ptr<TranscriptionEngineProtocol> speechEngine;
    FakeRecorder* recorder = nullptr;
    std::unique_ptr<RecordingController> controller;
    std::shared_ptr<AsyncEvent> prepareGate;
    // Runs when a preparation ends, as the engines' own failure report would.
    std::function<void(RecordingMode)> onPrepared;
    QList<std::pair<QString, bool>> injected;
    QStringList toasts;
    int settled = 0;
    int completed = 0;
    int drains = 0;
    int startSounds = 0;
    int stopSounds = 0;
    QStringList holdTaps;

    // A real recorder may stand in for the fake one; `recorder` is then null.
    // A harness may add engine closures of its own before the controller is built.
    explicit TalkHarness(QString spillDirectory = {}, std::unique_ptr<AudioRecorderControlling> realRecorder = nullptr,
                         const std::function<void(EngineProvider&)>& extendProvider = {}) {
        settings = std::make_unique<AppSettings>(defaults);
        settings->setActiveFormatID(QStringLiteral("raw"));
        settings->setInputLanguage(QStringLiteral("en"));
        status = std::make_unique<StatusManager>(*settings);
        status->announce = [](const QString&, int) {};
        QObject::connect(status.get(), &StatusManager::toastMessageChanged, [this] {
            if (status->toastMessage()) toasts << *status->toastMessage();
        });
        history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("history.json")));
        // The harness picks the active format itself; the one-time migrations would replace it.
        settings->setFormatMigrationDone(true);
        settings->setTranslateUnificationMigrationDone(true);
        formats = std::make_unique<FormatLibrary>(*settings, dir.path());
        EngineProvider provider;
        provider.getTranscriptionEngine = [this] {
            return speechEngine ? speechEngine : std::shared_ptr<TranscriptionEngineProtocol>(engine);
        };
        provider.prepareForMode = [this](RecordingMode mode) -> QCoro::Task<void> {
            return [](std::shared_ptr<AsyncEvent> gate, std::function<void(RecordingMode)> done,
                      RecordingMode mode) -> QCoro::Task<void> {
                if (gate) co_await *gate;
                if (done) done(mode);
            }(prepareGate, onPrepared, mode);
        };
        if (extendProvider) extendProvider(provider);
        std::unique_ptr<AudioRecorderControlling> device = std::move(realRecorder);
        if (!device) {
            auto fake = std::make_unique<FakeRecorder>();
            recorder = fake.get();
            device = std::move(fake);
        }
        if (spillDirectory.isEmpty()) spillDirectory = dir.filePath(QStringLiteral("MeetingSpills"));
        controller = std::make_unique<RecordingController>(
            *status, *settings, *history, dictionary, provider, meetingStore, *formats,
            std::make_unique<ResultPreviewController>(), std::move(device), spillDirectory,
            std::make_unique<SpillRecoveryModel>());
        controller->clock = manual.clock();
        controller->holdTapClock = [this] { return manual.now(); };
        controller->injectText = [this](const QString& text, bool checkTarget) { injected.append({text, checkTarget}); };
        controller->frontmostProcessID = [] { return std::optional<qint64>(4242); };
        controller->playStartSound = [this](bool) { ++startSounds; };
        controller->playStopSound = [this](bool) { ++stopSounds; };
        controller->onTalkDictationSettled = [this] { ++settled; };
        controller->onRecordingComplete = [this] { ++completed; };
        controller->onHoldModeTap = [this](const QString& t) { holdTaps << t; };
        controller->onDrainPendingReloads = [this]() -> QCoro::Task<void> {
            ++drains;
            co_return;
        };
        // A stopped session's window, as a user who saves at once answers it; tests that
        // look at the window's part put their own in.
        controller->sessionResultPreviewPresenter = [](QString, SessionStopArtifacts,
                                                       std::function<QCoro::Task<MeetingSummaryLLMReadiness>()>,
                                                       RecordingController::SessionSummarize,
                                                       RecordingController::SpeakerNames) -> QCoro::Task<SessionResultApply> {
            co_return SessionResultApply{{MeetingResultAction::saveOnly, {}}, {}, Format::meeting};
        };
        status->setStatus(AppStatus::ready());
    }

    void start() { runTask(controller->startRecording()); }
    void stop() { runTask(controller->stopRecording()); }
    // Moves the manual clock on in half-second steps, letting queued main-thread work run.
    void advance(std::chrono::milliseconds by) {
        for (auto left = by; left.count() > 0; left -= std::chrono::milliseconds(500)) {
            manual.advance(std::min(left, std::chrono::milliseconds(500)));
            QCoreApplication::processEvents();
        }
    }
};

}  // namespace mb::test
