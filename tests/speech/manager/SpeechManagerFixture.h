#pragma once

#include "FakeLLMManager.h"
#include "ScriptedEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/network/fakes/FakeNetworkPathMonitor.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"
#include "speech/manager/EngineManager.h"
#include "speech/manager/STTManager.h"
#include "support/TestSupport.h"
#include "support/fakes/RunTask.h"

#include <QCoreApplication>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace mb::test {

// The engine manager with its speech manager over scripted engines, a fake network
// monitor, a recording language-model manager and in-memory settings. The speech language
// starts as Japanese (the Whisper family) with the small Whisper model selected; the
// status starts ready.
class SpeechManagerFixture : public ::testing::Test {
protected:
    static inline const QString smallModel = QStringLiteral("openai_whisper-small");
    static inline const QString turboModel = QStringLiteral("openai_whisper-large-v3_turbo");

    SpeechManagerFixture() {
        settings = std::make_unique<AppSettings>(defaults);
        settings->setInputLanguage(QStringLiteral("ja"));
        settings->setActiveWhisperModel(smallModel);
        status = std::make_unique<StatusManager>(*settings);
        status->announce = [](const QString&, int) {};
        status->phaseTimingLog = [](const QString&) {};
        status->scheduler = timers.scheduler();
        status->setStatus(AppStatus::ready());

        auto stt = std::make_unique<STTManager>(*status, *settings, initialEngine);
        stt->makeEngine = [this](STTEngineType type) {
            auto engine = std::make_shared<ScriptedEngine>();
            if (configure) configure(type, *engine);
            made.push_back({type, engine});
            return engine;
        };
        stt->whisperModelIsLocal = [this](const QString& variant) { return localWhisper.contains(variant); };
        stt->parakeetModelIsLocal = [this] { return parakeetLocal; };
        stt->makeNetworkMonitor = [this] {
            auto m = std::make_unique<FakeNetworkPathMonitor>();
            monitor = m.get();
            return std::unique_ptr<NetworkPathMonitor>(std::move(m));
        };
        stt->currentLocale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
        stt->restartLaunch = [this] { ++restarts; };
        stt->onModelLoaded = [this] { ++modelLoads; };
        engines = std::make_unique<EngineManager>(*status, *settings, std::move(stt), llm);
        engines->logMemory = [this](const QString& label) { memoryLabels << label; };
        engines->wireCallbacks();
    }

    STTManager& stt() { return engines->sttManager(); }
    ScriptedEngine& current() { return *std::static_pointer_cast<ScriptedEngine>(stt().transcriptionEngine()); }

    // Runs queued main-thread work (watch handlers, scheduled reloads) until nothing is left.
    static void settle() {
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    }
    // Reports the network path and lets the manager handle it.
    void network(bool satisfied) {
        monitor->update(satisfied);
        settle();
    }

    static std::exception_ptr failure(const char* text) { return std::make_exception_ptr(std::runtime_error(text)); }

    void useParakeet() { settings->setInputLanguage(QStringLiteral("de")); }

    struct Made {
        STTEngineType type;
        std::shared_ptr<ScriptedEngine> engine;
    };

    InMemoryUserDefaults defaults;
    ManualTaskScheduler timers;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<StatusManager> status;
    std::shared_ptr<ScriptedEngine> initialEngine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<FakeLLMManager> llm = std::make_shared<FakeLLMManager>();
    // Sets up each engine the manager makes.
    std::function<void(STTEngineType, ScriptedEngine&)> configure;
    std::vector<Made> made;
    QSet<QString> localWhisper;
    bool parakeetLocal = false;
    FakeNetworkPathMonitor* monitor = nullptr;
    int restarts = 0;
    int modelLoads = 0;
    QStringList memoryLabels;
    std::unique_ptr<EngineManager> engines;
};

}  // namespace mb::test
