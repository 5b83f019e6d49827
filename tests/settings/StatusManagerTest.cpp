#include "StatusManagerFixture.h"

#include "platform/log/Logger.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace mb::test {
namespace {

using StatusManagerStatus = StatusManagerFixture;

AppStatus make(AppStatus::Case c, const QString& text = {}) {
    switch (c) {
    case AppStatus::Case::launching: return AppStatus::launching(text);
    case AppStatus::Case::error: return AppStatus::error(text);
    case AppStatus::Case::ready: return AppStatus::ready();
    case AppStatus::Case::recording: return AppStatus::recording();
    case AppStatus::Case::processing: return AppStatus::processing();
    }
    return AppStatus::ready();
}

TEST_F(StatusManagerStatus, StartsLaunchingWithNothingShown) {
    EXPECT_TRUE(manager->status().is(AppStatus::Case::launching));
    EXPECT_EQ(manager->status().displayText(), "Starting...");
    EXPECT_EQ(manager->launchPhase(), LaunchPhase::downloading);
    EXPECT_FALSE(manager->launchElapsed());
    EXPECT_EQ(manager->launchTimer(), nullptr);
    EXPECT_TRUE(manager->backendLog().isEmpty());
    EXPECT_FALSE(manager->actionBanner());
    EXPECT_FALSE(manager->toastMessage());
    EXPECT_FALSE(manager->processingActivity());
    EXPECT_FALSE(manager->processingCancel());
    EXPECT_FALSE(manager->endingWithoutResult());
    EXPECT_EQ(manager->currentAudioLevel(), 0.0f);
    EXPECT_EQ(manager->recordingMode(), RecordingMode::talk);
}

TEST_F(StatusManagerStatus, EveryWriteNotifiesAndAnnouncesEvenWhenRepeated) {
    QSignalSpy changed(manager.get(), &StatusManager::statusChanged);
    manager->setStatus(AppStatus::recording());
    manager->setStatus(AppStatus::recording());
    EXPECT_EQ(changed.count(), 2);
    const QList<Announcement> expected{{"Recording started", 90}, {"Recording started", 90}};
    EXPECT_EQ(announcements(), expected);

    // Ready after ready notifies too, but has nothing to say.
    manager->setStatus(AppStatus::ready());
    manager->setStatus(AppStatus::ready());
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(announcements().size(), 3);
    EXPECT_EQ(announcements().last().text, "Recording stopped");
}

struct AnnouncementCase {
    AppStatus::Case from;
    AppStatus::Case to;
    QString message;  // for an error
    bool endingWithoutResult;
    QString expected;  // empty: nothing spoken
};

TEST_F(StatusManagerStatus, AnnouncesEachTransitionAsTheTableSays) {
    using C = AppStatus::Case;
    const AnnouncementCase cases[] = {
        {C::ready, C::launching, {}, false, {}},
        {C::ready, C::error, "Microphone unavailable", false, "Error: Microphone unavailable"},
        {C::launching, C::recording, {}, false, "Recording started"},
        {C::recording, C::processing, {}, false, "Processing transcription"},
        {C::error, C::ready, {}, false, "Error resolved, ready to record"},
        {C::recording, C::ready, {}, false, "Recording stopped"},
        {C::recording, C::ready, {}, true, "Recording stopped"},
        {C::processing, C::ready, {}, false, "Transcription complete"},
        {C::processing, C::ready, {}, true, {}},
        {C::launching, C::ready, {}, false, {}},
        {C::ready, C::ready, {}, false, {}},
    };
    for (const AnnouncementCase& c : cases) {
        manager->setStatus(make(c.from, QStringLiteral("before")));
        spoken.announcements.clear();
        manager->setEndingWithoutResult(c.endingWithoutResult);
        manager->setStatus(make(c.to, c.message));
        manager->setEndingWithoutResult(false);
        SCOPED_TRACE(c.expected.toStdString());
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(announcements().isEmpty()) << int(c.from) << " → " << int(c.to);
        } else {
            ASSERT_EQ(announcements().size(), 1) << int(c.from) << " → " << int(c.to);
            EXPECT_EQ(announcements().first().text, c.expected);
            EXPECT_EQ(announcements().first().priority, 90);
        }
    }
}

TEST_F(StatusManagerStatus, LogsEveryChangeWithOldAndNewValueInTheOpenHomeFoldersMasked) {
    LogCapture log;
    manager->setStatus(AppStatus::error(QStringLiteral("Cannot open /home/someone/m.bin")));
    manager->setStatus(AppStatus::error(QStringLiteral("Mic failed")));
    manager->setStatus(AppStatus::ready());
    manager->setStatus(AppStatus::ready());

    QStringList lines;
    for (const LogEntry& e : log.entries("general"))
        if (e.message.startsWith(QStringLiteral("📊 Status:"))) {
            lines.append(e.message);
            EXPECT_EQ(e.level, LogLevel::debug);
        }
    const QStringList expected{"📊 Status: launching() → error(Cannot open ~/m.bin)",
                               "📊 Status: error(Cannot open ~/m.bin) → error(Mic failed)",
                               "📊 Status: error(Mic failed) → ready", "📊 Status: ready → ready"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StatusManagerStatus, ModelLoadAndHotkeyErrorsAreRecognisedOnlyByTheirOwnText) {
    struct Case {
        std::optional<QString> stored;
        AppStatus status;
        bool showing;
    };
    const Case cases[] = {
        {std::nullopt, AppStatus::error(QStringLiteral("Load failed")), false},
        {QStringLiteral("Load failed"), AppStatus::ready(), false},
        {QStringLiteral("Load failed"), AppStatus::launching(QStringLiteral("Load failed")), false},
        {QStringLiteral("Load failed"), AppStatus::error(QStringLiteral("Other failure")), false},
        {QStringLiteral("Load failed"), AppStatus::error(QStringLiteral("Load failed")), true},
    };
    for (const Case& c : cases) {
        manager->setModelLoadFailureMessage(c.stored);
        manager->setHotkeyErrorMessage(c.stored);
        manager->setStatus(c.status);
        EXPECT_EQ(manager->isShowingModelLoadFailure(), c.showing) << c.status.text().toStdString();
        EXPECT_EQ(manager->isShowingHotkeyError(), c.showing) << c.status.text().toStdString();
    }
}

TEST_F(StatusManagerStatus, HotkeyErrorDuringRecordingLeavesTheStatusAlone) {
    manager->setStatus(AppStatus::recording());
    // What the hot-key error handler does during a capture.
    manager->setHotkeyErrorMessage(QStringLiteral("Event tap lost"));
    manager->setHotkeyInactive(true);
    EXPECT_TRUE(manager->status().is(AppStatus::Case::recording));
    EXPECT_FALSE(manager->hotkeyInactiveBanner());

    manager->setStatus(AppStatus::processing());
    spoken.announcements.clear();
    manager->setStatus(AppStatus::ready());
    ASSERT_EQ(announcements().size(), 1);
    EXPECT_EQ(announcements().first().text, "Transcription complete");
    EXPECT_TRUE(manager->status().is(AppStatus::Case::ready));
    EXPECT_EQ(manager->hotkeyErrorMessage(), QStringLiteral("Event tap lost"));
    EXPECT_FALSE(manager->isShowingHotkeyError());
    ASSERT_TRUE(manager->hotkeyInactiveBanner());
    EXPECT_EQ(manager->hotkeyInactiveBanner()->message, "Hotkey inactive: Murmurbridge needs Accessibility access.");
}

using StatusManagerLaunch = StatusManagerFixture;

TEST_F(StatusManagerLaunch, ProgressLinesAreCutAt120CharactersAndTheLastFiveKept) {
    const QString exact(120, u'a');
    const QString longer = QString(120, u'b') + u'c';
    manager->appendBackendLog(exact);
    manager->appendBackendLog(longer);
    EXPECT_EQ(manager->backendLog().at(0), exact);
    EXPECT_EQ(manager->backendLog().at(1), QString(120, u'b') + "...");
    EXPECT_EQ(manager->backendLog().at(1).size(), 123);

    QSignalSpy changed(manager.get(), &StatusManager::backendLogChanged);
    for (int i = 3; i <= 6; ++i) manager->appendBackendLog(QStringLiteral("line %1").arg(i));
    const QStringList expected{QString(120, u'b') + "...", "line 3", "line 4", "line 5", "line 6"};
    EXPECT_EQ(manager->backendLog(), expected);
    // Four appends, and the sixth line also pushed the oldest out.
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(StatusManagerLaunch, ProgressLinesAreCutBetweenCharactersNeverInsideOne) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");  // ZWJ sequence
    const QString accented = QString::fromUtf8("e\xCC\x81\xCC\xA3");  // e + two combining marks
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");
    struct Case {
        QString line;
        QString kept;
    };
    const QString a119(119, u'a');
    const Case cases[] = {
        // The 120th character is a multi-unit one: it stays whole.
        {a119 + family + "tail", a119 + family + "..."},
        {a119 + accented + "x", a119 + accented + "..."},
        {a119 + flag + flag, a119 + flag + "..."},
        // The 121st character is the multi-unit one: it goes whole.
        {QString(120, u'a') + family, QString(120, u'a') + "..."},
        // 120 characters in more than 120 units are not cut at all.
        {a119 + family, a119 + family},
        {family.repeated(120), family.repeated(120)},
        {family.repeated(121), family.repeated(120) + "..."},
    };
    for (const Case& c : cases) {
        manager->appendBackendLog(c.line);
        EXPECT_EQ(manager->backendLog().last(), c.kept) << c.line.size();
    }
}

TEST_F(StatusManagerLaunch, ProgressLinesBecomeLaunchTexts) {
    struct Case {
        QString line;
        QString expected;  // empty: the launching text stays as it was
    };
    const Case cases[] = {
        {"FETCHING model files", "Downloading models..."},
        {"Downloading parts; 2 of 4 loaded", "Downloading models..."},
        {"Compiling encoder", "Compiling model for your computer (~2 min)..."},
        {"Specializing for this device", "Compiling model for your computer (~2 min)..."},
        {"Loading Whisper large", "Loading speech model..."},
        {"whisper model loaded", "Loading speech model..."},
        {"Loading LLM", "Loading language model..."},
        {"Qwen3 4B ready soon", "Loading language model..."},
        {"graphical step", "Loading language model..."},
        {"Encoder loaded", "Almost ready..."},
        {"Engine prewarmed", "Almost ready..."},
        {"Loading models from disk", "Loading models..."},
        {"nothing of note", ""},
    };
    for (const Case& c : cases) {
        manager->setStatus(AppStatus::launching(QStringLiteral("before")));
        manager->appendBackendLog(c.line);
        const QString expected = c.expected.isEmpty() ? QStringLiteral("before") : c.expected;
        EXPECT_EQ(manager->status().text(), expected) << c.line.toStdString();
        EXPECT_TRUE(manager->status().is(AppStatus::Case::launching));
    }
}

TEST_F(StatusManagerLaunch, OnlyALaunchingStatusTakesLaunchTextsAndAnEqualTextIsNotRewritten) {
    manager->setStatus(AppStatus::ready());
    QSignalSpy changed(manager.get(), &StatusManager::statusChanged);
    manager->appendBackendLog(QStringLiteral("Downloading model"));
    EXPECT_TRUE(manager->status().is(AppStatus::Case::ready));
    EXPECT_EQ(manager->backendLog().last(), "Downloading model");
    EXPECT_EQ(changed.count(), 0);

    manager->setStatus(AppStatus::launching(QStringLiteral("Downloading models...")));
    changed.clear();
    LogCapture log;
    manager->appendBackendLog(QStringLiteral("downloading more"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(log.contains(QStringLiteral("📊 Status")));
}

TEST_F(StatusManagerLaunch, LaunchPhaseNotifiesOnlyOnChange) {
    QSignalSpy changed(manager.get(), &StatusManager::launchPhaseChanged);
    manager->setLaunchPhase(LaunchPhase::downloading);
    manager->setLaunchPhase(LaunchPhase::compilingSpeech);
    manager->setLaunchPhase(LaunchPhase::compilingSpeech);
    EXPECT_EQ(changed.count(), 1);
    // Progress lines never move the phase.
    manager->appendBackendLog(QStringLiteral("Loading LLM"));
    EXPECT_EQ(manager->launchPhase(), LaunchPhase::compilingSpeech);
}

TEST_F(StatusManagerLaunch, TimerCountsSecondsAndRestartsAtZero) {
    manager->startLaunchTimer();
    EXPECT_EQ(manager->launchElapsed(), 0.0);
    const ScheduledTask* first = manager->launchTimer();
    ASSERT_NE(first, nullptr);
    advance(1000ms);
    EXPECT_EQ(manager->launchElapsed(), 1.0);
    advance(2500ms);
    EXPECT_EQ(manager->launchElapsed(), 3.0);

    QSignalSpy timerChanged(manager.get(), &StatusManager::launchTimerChanged);
    manager->startLaunchTimer();
    EXPECT_EQ(manager->launchElapsed(), 0.0);
    EXPECT_EQ(timerChanged.count(), 1);
    EXPECT_EQ(timers.pendingCount(), 1);
    advance(1000ms);
    EXPECT_EQ(manager->launchElapsed(), 1.0);

    manager->stopLaunchTimer();
    EXPECT_FALSE(manager->launchElapsed());
    EXPECT_EQ(manager->launchTimer(), nullptr);
    EXPECT_EQ(timers.pendingCount(), 0);
    advance(5000ms);
    EXPECT_FALSE(manager->launchElapsed());
}

TEST_F(StatusManagerLaunch, StoppingATimerThatNeverRanLeavesNoElapsedTime) {
    QSignalSpy elapsedChanged(manager.get(), &StatusManager::launchElapsedChanged);
    manager->stopLaunchTimer();
    EXPECT_FALSE(manager->launchElapsed());
    EXPECT_EQ(elapsedChanged.count(), 0);
}

}  // namespace
}  // namespace mb::test
