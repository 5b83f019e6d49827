#include "app/AppController.h"
#include "cleanup/CustomDictionary.h"
#include "dictation/HotkeyController.h"
#include "dictation/RecordingController.h"
#include "dictation/TalkTestSupport.h"
#include "history/TranscriptionHistory.h"
#include "notes/MeetingStore.h"
#include "platform/keychain/fakes/InMemoryKeychainStore.h"
#include "sessions/RecordingConsentSheet.h"
#include "ui/PrimaryButton.h"
#include "ui/SecondaryButton.h"
#include "speech/manager/EngineManager.h"
#include "speech/manager/STTManager.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using namespace std::chrono_literals;

// The controller over fakes: a scripted engine, a fake microphone, an in-memory keychain and a
// monotonic clock the test moves.
struct ControllerHarness {
    QTemporaryDir dir;
    InMemoryUserDefaults defaults;
    std::unique_ptr<AppSettings> settings = std::make_unique<AppSettings>(defaults);
    std::unique_ptr<StatusManager> status = std::make_unique<StatusManager>(*settings);
    TranscriptionHistory history{dir.filePath(QStringLiteral("history.json"))};
    MeetingStore meetingStore{dir.filePath(QStringLiteral("meetings.json"))};
    CustomDictionary dictionary{dir.filePath(QStringLiteral("custom-dictionary.json"))};
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    FakeRecorder* recorder = nullptr;
    InMemoryKeychainStore keychain;
    std::unique_ptr<AppController> controller;
    ContinuousClock::time_point now{std::chrono::hours(10)};
    QStringList huds;
    QStringList toasts;
    int menuOpened = 0;
    QList<bool> reviews;

    ControllerHarness() {
        status->announce = [](const QString&, int) {};
        QObject::connect(status.get(), &StatusManager::toastMessageChanged, [this] {
            if (status->toastMessage()) toasts << *status->toastMessage();
        });
        AppController::Parts parts;
        auto fake = std::make_unique<FakeRecorder>();
        recorder = fake.get();
        parts.recorder = std::move(fake);
        parts.spillDirectory = dir.filePath(QStringLiteral("MeetingSpills"));
        controller = std::make_unique<AppController>(*status, *settings, history, meetingStore, dictionary, engine,
                                                     nullptr, std::move(parts));
        controller->now = [this] { return now; };
        controller->presentHotkeyBusyHUD = [this](const QString& t) { huds << t; };
        controller->presentMenuSurface = [this] { ++menuOpened; };
        controller->recordDictationForReview = [this](bool busy) { reviews << busy; };
        controller->keychain = [this]() -> KeychainStoring& { return keychain; };
        controller->keychainReachable = [] { return true; };
        // The model is "on disk"; its load goes to the scripted engine.
        controller->engineManager().sttManager().whisperModelIsLocal = [](const QString&) { return true; };
        settings->setSttEngineOverride(STTEngineType::whisper);
    }

    void loadSpeechModel() { runTask(controller->engineManager().sttManager().loadModel()); }
};

struct BusyCase {
    const char* name;
    AppStatus status;
    bool sessionKey;
    RecordingMode recorderMode;
    const char* text;
};

class AppControllerBusy : public ::testing::TestWithParam<BusyCase> {};

TEST_P(AppControllerBusy, ARefusedPressShowsTheNoticeThatFitsOnToastAndHud) {
    const BusyCase& c = GetParam();
    ControllerHarness h;
    h.recorder->setMode(c.recorderMode);
    h.status->setStatus(c.status);
    runTask(c.sessionKey ? h.controller->meetingKeyDown() : h.controller->talkKeyDown());
    EXPECT_EQ(h.huds, QStringList{QString::fromUtf8(c.text)});
    EXPECT_EQ(h.toasts, QStringList{QString::fromUtf8(c.text)});
    EXPECT_EQ(h.recorder->starts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppControllerBusy,
    ::testing::Values(
        BusyCase{"talk_while_launching", AppStatus::launching(QStringLiteral("x")), false, RecordingMode::talk,
                 "Loading models..."},
        BusyCase{"session_while_launching", AppStatus::launching(), true, RecordingMode::talk, "Loading models..."},
        BusyCase{"talk_while_recording", AppStatus::recording(), false, RecordingMode::talk,
                 "Recording is busy — wait for the current dictation to finish."},
        BusyCase{"session_during_a_dictation", AppStatus::recording(), true, RecordingMode::talk,
                 "A dictation is running — to turn it into a session, choose “Promote to Session” in the menu bar."},
        BusyCase{"session_while_a_session_records", AppStatus::recording(), true, RecordingMode::meeting,
                 "Recording is busy — wait for the current dictation to finish."},
        BusyCase{"session_while_processing", AppStatus::processing(), true, RecordingMode::talk,
                 "Recording is busy — wait for the current dictation to finish."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppController, BusyNoticesAreShownAtMostOncePerFiveSeconds) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::processing());
    runTask(h.controller->talkKeyDown());
    h.now += 4s;
    runTask(h.controller->talkKeyDown());
    EXPECT_EQ(h.huds.size(), 1);
    h.now += 1s;  // exactly 5 s after the first
    runTask(h.controller->meetingKeyDown());
    EXPECT_EQ(h.huds.size(), 2);
    // The hold-tap hint shares the limiter and shows on the HUD only.
    h.controller->recordingController()->onHoldModeTap(QStringLiteral("hint"));
    EXPECT_EQ(h.huds.size(), 2);
    h.now += 5s;
    h.controller->recordingController()->onHoldModeTap(QStringLiteral("hint"));
    EXPECT_EQ(h.huds.back(), QStringLiteral("hint"));
}

TEST(AppController, AnOpenRecordingNoticeSwallowsKeysAndOpensTheMenu) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::ready());
    h.status->setPendingSessionNotice(true);
    runTask(h.controller->talkKeyDown());
    runTask(h.controller->meetingKeyDown());
    EXPECT_EQ(h.huds, QStringList{QStringLiteral("Confirm the recording notice in the menu bar first.")});
    EXPECT_EQ(h.menuOpened, 2);
    EXPECT_EQ(h.recorder->starts, 0);
    EXPECT_TRUE(h.toasts.isEmpty());
}

TEST(AppController, ATalkPressWhenReadyStartsADictationAndTheReleaseDeliversIt) {
    ControllerHarness h;
    h.settings->setLastQuickFormatID(QStringLiteral("raw"));
    h.loadSpeechModel();
    h.status->setStatus(AppStatus::ready());
    runTask(h.controller->talkKeyDown());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::talk);
    h.recorder->samples = tone(2);
    h.engine->defaultSegments = {segment(0, 2, QStringLiteral("from the key"))};
    h.controller->recordingController()->injectText = [](const QString&, bool) {};
    runTask(h.controller->talkKeyUp());
    ASSERT_EQ(h.history.entries().size(), 1);
    EXPECT_EQ(h.history.entries()[0].text, QStringLiteral("from the key"));
    EXPECT_EQ(h.reviews, QList<bool>{false});
    EXPECT_EQ(h.defaults.integerValue(AppSettings::reviewPromptDictationCountKey), 1);
}

TEST(AppController, AHotKeyErrorTurnsIdleIntoErrorButOnlyMarksTheKeyDuringACapture) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::ready());
    h.controller->hotkeyErrorOccurred(QStringLiteral("no keys"));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::error);
    EXPECT_EQ(h.status->status().text(), QStringLiteral("no keys"));

    h.status->setStatus(AppStatus::recording());
    h.controller->hotkeyErrorOccurred(QStringLiteral("again"));
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    EXPECT_TRUE(h.status->hotkeyInactive());
    EXPECT_EQ(h.status->hotkeyErrorMessage(), QStringLiteral("again"));
}

TEST(AppController, MarkReadyNeedsALoadedSpeechModel) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::launching(QStringLiteral("loading")));
    h.controller->markReady(true);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::launching);

    h.loadSpeechModel();
    h.controller->markReady(false);
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_TRUE(h.status->hotkeyInactive());
    for (const QString& line : h.status->backendLog()) EXPECT_FALSE(line.startsWith(QStringLiteral("Ready! Hold ")));
    h.controller->markReady(true);
    EXPECT_EQ(h.status->backendLog().last(), QStringLiteral("Ready! Hold Right Alt to dictate."));
    EXPECT_FALSE(h.status->hotkeyInactive());
    EXPECT_EQ(h.status->launchPhase(), LaunchPhase::ready);
}

TEST(AppController, CaptureRunningAnswersForTheHotKeyManager) {
    ControllerHarness h;
    HotkeyManager& m = h.controller->hotkeyController().hotkeyManager();
    h.status->setStatus(AppStatus::processing());
    EXPECT_FALSE(m.isTalkCaptureRunning());
    h.status->setStatus(AppStatus::recording());
    EXPECT_TRUE(m.isTalkCaptureRunning());
    EXPECT_FALSE(m.isSessionCaptureRunning());
    h.recorder->setMode(RecordingMode::meeting);
    h.status->setRecordingMode(RecordingMode::meeting);
    EXPECT_TRUE(m.isTalkCaptureRunning());
    EXPECT_TRUE(m.isSessionCaptureRunning());
}

TEST(AppController, DeferredReloadsWaitWhileACaptureOrLaunchRuns) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::launching());
    LogCapture log;
    runTask(h.controller->drainPendingReloads());
    EXPECT_TRUE(log.contains(
        QStringLiteral("Pending reloads NOT drained — a capture is running; deferred to the next idle drain")));
    EXPECT_TRUE(h.controller->engineManager().isBusy());
    h.status->setStatus(AppStatus::error(QStringLiteral("x")));
    EXPECT_FALSE(h.controller->engineManager().isBusy());
}

TEST(AppController, DeviceEventsStopARecordingAndLeaveTheirLine) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::ready());
    runTask(h.controller->audioConfigurationChanged());
    EXPECT_TRUE(h.status->backendLog().isEmpty());  // idle: no trace
    runTask(h.controller->audioDeviceDisconnected());
    EXPECT_EQ(h.status->backendLog().last(), QStringLiteral("Audio device disconnected. Using default microphone."));
    EXPECT_TRUE(h.toasts.isEmpty());  // nothing was stopped

    h.loadSpeechModel();
    h.status->setStatus(AppStatus::ready());
    h.controller->recordingController()->injectText = [](const QString&, bool) {};
    runTask(h.controller->recordingController()->startRecording());
    runTask(h.controller->audioConfigurationChanged());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);
    EXPECT_EQ(h.status->backendLog().last(), QStringLiteral("Audio configuration changed. Recording stopped."));
    EXPECT_EQ(h.recorder->stops, 1);
    // The line is on screen too: the engine lines are not shown once the start is over.
    EXPECT_TRUE(h.toasts.contains(QStringLiteral("Audio configuration changed. Recording stopped.")));
    runTask(h.controller->recordingController()->startRecording());
    runTask(h.controller->audioDeviceDisconnected());
    EXPECT_TRUE(h.toasts.contains(QStringLiteral("Audio device disconnected. Using default microphone.")));
}

// A session that loses its microphone: the reason is on screen while its notes window is
// open, not only once that window has closed.
TEST(AppController, ASessionLostToTheMicrophoneSaysWhyAsItEnds) {
    ControllerHarness h;
    h.loadSpeechModel();
    h.settings->setRecordingNoticeAcknowledgedAt(QDateTime::currentDateTimeUtc());
    h.status->setStatus(AppStatus::ready());
    QStringList toastsWhileWindowOpen;
    bool windowOpened = false;
    h.controller->recordingController()->sessionResultPreviewPresenter =
        [&](QString, SessionStopArtifacts, std::function<QCoro::Task<MeetingSummaryLLMReadiness>()>,
            RecordingController::SessionSummarize,
            RecordingController::SpeakerNames) -> QCoro::Task<SessionResultApply> {
        windowOpened = true;
        toastsWhileWindowOpen = h.toasts;
        co_return SessionResultApply{{MeetingResultAction::cancel, {}}, {}, Format::meeting};
    };
    h.engine->defaultSegments = {segment(0, 2, QStringLiteral("we agreed on the budget"))};
    h.recorder->spillFolder = h.dir.filePath(QStringLiteral("MeetingSpills"));
    QDir().mkpath(h.recorder->spillFolder);
    runTask(h.controller->meetingKeyDown());
    ASSERT_EQ(h.recorder->mode(), RecordingMode::meeting);
    ASSERT_EQ(h.status->status().kind(), AppStatus::Case::recording);
    std::vector<qint16> pcm(3 * 16000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = qint16((i % 64) * 100);
    h.recorder->meetingBuffer()->append(pcm.data(), qint64(pcm.size()) * 2);
    runTask(h.controller->audioConfigurationChanged());
    ASSERT_TRUE(windowOpened) << h.toasts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(toastsWhileWindowOpen.contains(QStringLiteral("Audio configuration changed. Recording stopped.")));
}

TEST(AppController, ChoosingASessionFormatSwitchesTheTalkKeyToSessions) {
    ControllerHarness h;
    OutputFormat meeting;
    meeting.id = QStringLiteral("meeting");
    meeting.engine = Format::meeting;
    h.controller->selectFormat(meeting);
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::meeting);
    OutputFormat raw;
    raw.id = QStringLiteral("raw");
    raw.engine = Format::verbatim;
    h.controller->selectFormat(raw);
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::talk);
}

TEST(AppController, TheSessionStartAsksForTheRecordingNoticeFirst) {
    ControllerHarness h;
    h.controller->sessionCaptureAvailable = true;
    h.status->setStatus(AppStatus::ready());
    runTask(h.controller->meetingKeyDown());
    EXPECT_TRUE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::meeting);
    EXPECT_EQ(h.controller->recordingModeBeforeNotice, RecordingMode::talk);
    // Accepting while busy refuses, restores the mode and stores no acknowledgement.
    h.status->setStatus(AppStatus::processing());
    runTask(h.controller->recordingNoticeAccepted());
    EXPECT_FALSE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::talk);
    EXPECT_FALSE(h.settings->recordingNoticeAcknowledgedAt().has_value());
    EXPECT_EQ(h.toasts.last(), QStringLiteral("Recording is busy — wait for the current dictation to finish."));
}

bool waitUntilTrue(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return condition();
}

// The notice sheet the pending notice brings up: Cancel gives the mode back, Continue (once
// ticked) stores the acknowledgement and starts the session; either way the sheet goes.
TEST(AppController, TheNoticeSheetCancelsOrStartsTheSession) {
    for (const bool accept : {false, true}) {
        ControllerHarness h;
        h.loadSpeechModel();
        h.status->setStatus(AppStatus::ready());
        runTask(h.controller->meetingKeyDown());
        ASSERT_TRUE(h.status->pendingSessionNotice());
        h.controller->showRecordingConsentSheet();
        h.controller->showRecordingConsentSheet();  // one sheet at a time
        QList<RecordingConsentSheet*> sheets;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* sheet = qobject_cast<RecordingConsentSheet*>(w); sheet && sheet->isVisible()) sheets << sheet;
        ASSERT_EQ(sheets.size(), 1);
        QPointer<RecordingConsentSheet> sheet = sheets.front();
        if (accept) {
            QTest::mouseClick(sheet->informBox(), Qt::LeftButton, {}, sheet->informBox()->rect().center());
            QTest::mouseClick(sheet->continueButton(), Qt::LeftButton, {}, sheet->continueButton()->rect().center());
        } else {
            QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton, {}, sheet->cancelButton()->rect().center());
        }
        ASSERT_TRUE(waitUntilTrue([&] { return !sheet; })) << accept;
        EXPECT_FALSE(h.status->pendingSessionNotice());
        EXPECT_EQ(h.settings->recordingNoticeAcknowledgedAt().has_value(), accept);
        EXPECT_EQ(h.status->recordingMode(), accept ? RecordingMode::meeting : RecordingMode::talk);
        if (accept) EXPECT_TRUE(waitUntilTrue([&] { return h.recorder->starts == 1; }));
    }
}

// The menu's promotion: through the notice the first time, at once once it was accepted.
TEST(AppController, APromotionAsksForTheNoticeOnceAndThenPromotesAtOnce) {
    ControllerHarness h;
    h.settings->setLastQuickFormatID(QStringLiteral("raw"));
    h.loadSpeechModel();
    h.status->setStatus(AppStatus::ready());
    runTask(h.controller->talkKeyDown());
    h.recorder->samples = tone(1);
    runTask(h.controller->promoteToSession());
    EXPECT_TRUE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.controller->pendingNoticeAction, AppController::PendingNoticeAction::promote);
    EXPECT_EQ(h.recorder->mode(), RecordingMode::talk);
    runTask(h.controller->recordingNoticeAccepted());
    EXPECT_EQ(h.recorder->mode(), RecordingMode::meeting);
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::meeting);
    EXPECT_TRUE(h.settings->recordingNoticeAcknowledgedAt().has_value());
    runTask(h.controller->stopSession());
    EXPECT_EQ(h.status->status().kind(), AppStatus::Case::ready);

    // Acknowledged: no notice; a promotion with nothing to promote says so.
    runTask(h.controller->promoteToSession());
    EXPECT_FALSE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.toasts.last(), QStringLiteral("The dictation already ended — it could not be turned into a session."));
    h.status->setRecordingMode(RecordingMode::talk);
    runTask(h.controller->talkKeyDown());
    runTask(h.controller->promoteToSession());
    EXPECT_FALSE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.recorder->mode(), RecordingMode::meeting);
}

// A build that cannot record sessions: the Session key says so and changes nothing, and a
// session mode left in the settings never keeps the Talk key from dictating.
TEST(AppController, WithoutSessionsTheSessionKeyLeavesDictationWorking) {
    ControllerHarness h;
    h.controller->sessionCaptureAvailable = false;
    h.settings->setLastQuickFormatID(QStringLiteral("raw"));
    h.loadSpeechModel();
    h.status->setStatus(AppStatus::ready());
    runTask(h.controller->meetingKeyDown());
    EXPECT_FALSE(h.status->pendingSessionNotice());
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::talk);
    EXPECT_EQ(h.settings->lastRecordingMode(), RecordingMode::talk);
    EXPECT_EQ(h.toasts, QStringList{AppController::sessionsUnavailableText()});

    h.status->setRecordingMode(RecordingMode::meeting);  // as a stored mode from an earlier run
    runTask(h.controller->talkKeyDown());
    EXPECT_EQ(h.recorder->starts, 1) << "the Talk key dictates";
    EXPECT_EQ(h.status->recordingMode(), RecordingMode::talk);
}

TEST(AppController, TheKeychainPurgesRunUntilTheySucceed) {
    ControllerHarness h;
    h.keychain.failWith = -1;
    h.controller->purgeRetiredAccountTokens();
    EXPECT_FALSE(h.defaults.boolValue(QStringLiteral("didClearRetiredAccountTokens")).has_value());
    EXPECT_FALSE(AppController::purgeRetiredAPIKeys(h.keychain, h.defaults));

    h.keychain.failWith.reset();  // absent items count as deleted
    h.controller->purgeRetiredAccountTokens();
    EXPECT_EQ(h.defaults.boolValue(QStringLiteral("didClearRetiredAccountTokens")), true);
    EXPECT_TRUE(AppController::purgeRetiredAPIKeys(h.keychain, h.defaults));
    EXPECT_FALSE(AppController::purgeRetiredAPIKeys(h.keychain, h.defaults));  // already done
}

// Counts the deletions.
class CountingKeychain : public InMemoryKeychainStore {
public:
    bool remove(const QString& service, const QString& account) override {
        ++removes;
        return InMemoryKeychainStore::remove(service, account);
    }
    int removes = 0;
};

// Where no keyring service exists there is nothing to purge: that is remembered instead of
// failing the deletions (a D-Bus look-up each) at every start.
TEST(AppController, TheStartsKeychainPurgesEndWhereNoKeyringServiceExists) {
    struct Case {
        const char* name;
        bool serviceExists;
        std::optional<int32_t> failWith;
        bool done;
        int removesPerStart[2];
        int errorLinesPerStart[2];
    };
    const Case cases[] = {
        {"no keyring service", false, KeychainStatus::notAvailable, true, {0, 0}, {0, 0}},
        {"a keyring", true, std::nullopt, true, {4, 0}, {0, 0}},
        {"a locked keyring: tried again at the next start", true, KeychainStatus::interactionNotAllowed, false,
         {4, 4}, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerHarness h;
        CountingKeychain store;
        store.failWith = c.failWith;
        h.controller->keychain = [&store]() -> KeychainStoring& { return store; };
        h.controller->keychainReachable = [exists = c.serviceExists] { return exists; };
        for (int start = 0; start < 2; ++start) {
            LogCapture log;
            store.removes = 0;
            h.controller->purgeRetiredKeychainItems();
            int errors = 0;
            for (const LogEntry& e : log.entries(QStringLiteral("auth"))) errors += e.level == LogLevel::error;
            EXPECT_EQ(store.removes, c.removesPerStart[start]) << "start " << start;
            EXPECT_EQ(errors, c.errorLinesPerStart[start]) << "start " << start;
        }
        EXPECT_EQ(h.defaults.boolValue(QStringLiteral("didClearRetiredAccountTokens")).value_or(false), c.done);
        EXPECT_EQ(h.defaults.boolValue(QStringLiteral("didPurgeRetiredBYOKKeys")).value_or(false), c.done);
    }
}

TEST(AppController, AFailedEngineStartLeavesTheHotKeysAlone) {
    ControllerHarness h;
    h.status->setStatus(AppStatus::error(QStringLiteral("Speech model: gone")));
    h.controller->setUpHotkeys();
    EXPECT_FALSE(h.controller->hotkeyController().hotkeySetUp());
    EXPECT_FALSE(h.controller->recordingController()->selectedDeviceIDProvider);
}

}  // namespace
}  // namespace mb::test
