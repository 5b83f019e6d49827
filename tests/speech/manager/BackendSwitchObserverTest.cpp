#include "speech/manager/BackendSwitchObserver.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"
#include "settings/TaskScheduler.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

namespace {

// An observer over in-memory settings (speech language German, no override), counting
// the switches it asks for and the toasts it shows.
class BackendSwitchObserverTest : public ::testing::Test {
protected:
    BackendSwitchObserverTest() {
        settings.setInputLanguage(u"de"_s);
        status.announce = [](const QString&, int) {};
        status.scheduler = timers.scheduler();
        status.setStatus(AppStatus::ready());
        QObject::connect(&status, &StatusManager::toastMessageChanged, [this] {
            if (status.toastMessage()) toasts << *status.toastMessage();
        });
        observer.start();
    }

    static void settle() {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    }

    InMemoryUserDefaults defaults;
    ManualTaskScheduler timers;
    AppSettings settings{defaults};
    StatusManager status{settings};
    int switches = 0;
    QStringList toasts;
    BackendSwitchObserver observer{settings, status, [this] { ++switches; }};
};

}  // namespace

TEST_F(BackendSwitchObserverTest, ALanguageOnlyWhisperServesSwitchesWithALogLineAndANotice) {
    mb::test::LogCapture logs;
    settings.setInputLanguage(u"ja"_s);
    settle();
    EXPECT_EQ(switches, 1);
    EXPECT_TRUE(logs.contains(u"Auto-engine switch: parakeet → whisper (language: ja)"_s));
    EXPECT_EQ(toasts, QStringList{BackendSwitchObserver::switchedToWhisperNotice()});
    EXPECT_EQ(observer.lastResolvedSTTEngine(), STTEngineType::whisper);

    // Back to a Parakeet language: a switch, but no notice.
    settings.setInputLanguage(u"fr"_s);
    settle();
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(toasts.size(), 1);
}

TEST_F(BackendSwitchObserverTest, ChangesThatKeepTheFamilyDoNothing) {
    mb::test::LogCapture logs;
    settings.setInputLanguage(u"fr"_s);
    settle();
    settings.setSttEngineOverride(STTEngineType::parakeet);
    settle();
    settings.setSttEngineOverride(std::nullopt);
    settle();
    settings.setSttEngineOverride(STTEngineType::whisper);
    settings.setInputLanguage(u"ja"_s);  // with an override in place the language decides nothing
    settle();
    EXPECT_EQ(switches, 1);  // the override to Whisper alone
    EXPECT_FALSE(logs.contains(u"Auto-engine switch"_s));
}

TEST_F(BackendSwitchObserverTest, ASwitchDecidedWhileBusyWaitsForTheDrain) {
    mb::test::LogCapture logs;
    status.setStatus(AppStatus::recording());
    settings.setSttEngineOverride(STTEngineType::whisper);
    settle();
    settings.setSttEngineOverride(STTEngineType::parakeet);
    settle();
    EXPECT_EQ(switches, 0);
    EXPECT_TRUE(observer.pendingTranscriptionSwitch());
    EXPECT_TRUE(logs.contains(u"Deferring STT engine switch — recording, processing or a load in progress"_s));
    EXPECT_EQ(toasts.size(), 1);  // the first change only
    EXPECT_EQ(observer.lastResolvedSTTEngine(), STTEngineType::parakeet);

    status.setStatus(AppStatus::ready());
    observer.drainDeferredSwitch();
    EXPECT_EQ(switches, 1);
    EXPECT_FALSE(observer.pendingTranscriptionSwitch());
    EXPECT_TRUE(logs.contains(u"Draining deferred transcription backend switch"_s));
}

TEST_F(BackendSwitchObserverTest, ALanguageChangeWhileLaunchingIsDeferredToo) {
    mb::test::LogCapture logs;
    status.setStatus(AppStatus::launching(u"Compiling speech model for your computer..."_s));
    settings.setInputLanguage(u"ja"_s);
    settle();
    EXPECT_EQ(switches, 0);
    EXPECT_TRUE(observer.pendingTranscriptionSwitch());
    EXPECT_TRUE(logs.contains(u"Deferring auto-engine switch — recording, processing or a load in progress"_s));
    EXPECT_EQ(toasts.size(), 1);  // told when decided, not when carried out
}

TEST_F(BackendSwitchObserverTest, DrainingWithoutAPendingSwitchDoesNothing) {
    mb::test::LogCapture logs;
    observer.drainDeferredSwitch();
    EXPECT_EQ(switches, 0);
    EXPECT_FALSE(logs.contains(u"Draining deferred"_s));
}

TEST_F(BackendSwitchObserverTest, AReplacedObserverNoLongerActs) {
    auto other = std::make_unique<BackendSwitchObserver>(settings, status, [this] { ++switches; });
    other->start();
    settings.setInputLanguage(u"ja"_s);
    other.reset();  // gone before its handler ran
    settle();
    EXPECT_EQ(switches, 1);  // the fixture's observer alone
}
