/*
 * Builds a RecordingController for each test from in-memory defaults, a fake recorder, fake
 * language model engines and manual time, with its JSON stores in a folder of its own. The
 * constructor wires the parts bottom up: settings, then the status and format library that take
 * them by reference, then the router hooks, and last the controller, which is handed all of these.
 * Both wall clocks come from wallNow(), so advance() moves them in step with the controller's
 * async clock, while the status scheduler runs on a separate timer object.
 */
#pragma once

#include "FakeRecorder.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/RecordingController.h"
#include "formats/FormatLibrary.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "llm/LLMJobRouter.h"
#include "notes/MeetingStore.h"
#include "platform/async/AsyncClock.h"
#include "platform/defaults/UserDefaults.h"
#include "preview/ResultPreviewController.h"
#include "sessions/SpillRecoveryModel.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <memory>

namespace mb::test {

// A recording controller over in-memory settings, fake engines behind a real job router,
// and clocks that move only when the test says.
class RecordingControllerFixture : public ::testing::Test {
protected:
    RecordingControllerFixture() {
        // Static and atomic, so each fixture built in this process gets its own number: the first
        // uses controller-1, the next controller-2. Otherwise tests would read each other's
        // history and meetings.
        static std::atomic<int> counter{0};
        const QString folder = testHome() + QStringLiteral("/controller-%1").arg(++counter);
        QDir().mkpath(folder);

        settings = std::make_unique<AppSettings>(defaults);
        settings->setLlmMode(LLMMode::cleanup);
        settings->setInputLanguage(QStringLiteral("de"));
        settings->setActiveLLMModel(QStringLiteral("mlx-community/Qwen3.5-9B-MLX-4bit"));
        settings->setActiveFormatID(QStringLiteral("clean"));
        settings->setActiveFormatEngine(Format::clean);
        status = std::make_unique<StatusManager>(*settings);
        status->announce = [](const QString&, int) {};
        status->phaseTimingLog = [this](const QString& line) { timingLines.append(line); };
        status->now = [this] { return wallNow(); };
        status->scheduler = timers.scheduler();
        history = std::make_unique<TranscriptionHistory>(folder + QStringLiteral("/history.json"));
        dictionary = std::make_unique<CustomDictionary>(folder + QStringLiteral("/dictionary.json"));
        meetings = std::make_unique<MeetingStore>(folder + QStringLiteral("/meetings.json"));
        // The fixture picks the active format itself; the one-time migrations would replace it.
        settings->setFormatMigrationDone(true);
        settings->setTranslateUnificationMigrationDone(true);
        formats = std::make_unique<FormatLibrary>(*settings, folder);

        // The hooks read the members on each call, so a test may set onDeviceEngine or accelerator
        // after construction and still change the routing.
        router->base = [this] { return onDeviceEngine ? onDeviceEngine : LLMJobRouter::EnginePtr(onDevice); };
        router->accelerator = [this] { return accelerator; };
        router->alternates = [] { return std::vector<LLMJobRouter::EnginePtr>(); };
        router->optedIn = [this](LLMJob) { return accelerator != nullptr; };
        router->warmFallback = []() -> QCoro::Task<void> { co_return; };
        router->notify = [this](const QString& text) { routerNotices.append(text); };
        router->report = [](const std::optional<QString>&) {};

        EngineProvider provider;
        provider.getLLMEngine = [this] { return router->base(); };
        provider.getJobRouter = [this] { return router; };

        auto recorderOwned = std::make_unique<FakeRecorder>();
        // Taken before the move below, after which the fixture no longer owns the fake.
        recorder = recorderOwned.get();
        controller = std::make_unique<RecordingController>(
            *status, *settings, *history, *dictionary, std::move(provider), *meetings, *formats,
            std::make_unique<ResultPreviewController>(), std::move(recorderOwned), folder + QStringLiteral("/spills"),
            std::make_unique<SpillRecoveryModel>());
        // Assigned once the controller exists, so the manual clocks govern only what runs after
        // its constructor.
        controller->clock = manual.clock();
        controller->wallClock = [this] { return wallNow(); };
    }

    // After advance(1500ms) this gives 10:00:01.500 UTC. The cast drops fractions of a
    // millisecond, so a step of 900 µs alone does not show.
    QDateTime wallNow() const {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(manual.now() - startInstant);
        return wallStart.addMSecs(elapsed.count());
    }

    // Moves only the async clock; work queued on timers stays where it is.
    void advance(std::chrono::nanoseconds by) { manual.advance(by); }

    QList<QString> toasts() const { return shownToasts; }

    // Every toast the status showed, in order (each showing schedules its own dismissal).
    void watchToasts() {
        // The signal concerns the dismissal task, so the check skips changes without a message.
        // Toasts shown before the call are missed, and a second call would record each one twice.
        QObject::connect(status.get(), &StatusManager::toastDismissTaskChanged, status.get(), [this] {
            if (status->toastMessage()) shownToasts.append(*status->toastMessage());
        });
    }

    // Members are destroyed in reverse order, so the controller goes before the stores, status and
    // settings it was given by reference. Keep it last and the defaults first.
    InMemoryUserDefaults defaults;
    ManualTaskScheduler timers;
    ManualAsyncClock manual;
    // Initialised from manual, so it has to be declared after it.
    const AsyncClock::time_point startInstant = manual.now();
    const QDateTime wallStart = QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);
    QStringList timingLines;
    QStringList routerNotices;
    QList<QString> shownToasts;

    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<StatusManager> status;
    std::unique_ptr<TranscriptionHistory> history;
    std::unique_ptr<CustomDictionary> dictionary;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<FormatLibrary> formats;

    std::shared_ptr<FakeLLMEngine> onDevice = FakeLLMEngine::onDevice();
    std::shared_ptr<FakeLLMEngine> accelerator;  // none: the router hands out the on-device engine
    std::shared_ptr<LLMEngineProtocol> onDeviceEngine;  // a real engine in place of the fake when set
    std::shared_ptr<LLMJobRouter> router = std::make_shared<LLMJobRouter>();

    FakeRecorder* recorder = nullptr;
    std::unique_ptr<RecordingController> controller;
};

}  // namespace mb::test
