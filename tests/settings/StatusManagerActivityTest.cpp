#include "StatusManagerFixture.h"

#include "platform/log/Logger.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;

namespace mb::test {
namespace {

using StatusManagerProperties = StatusManagerFixture;
using Phase = ProcessingActivity::Phase;
using Provider = ProcessingActivity::Provider;

// Writes the same value again, then a different one: one notification in all.
TEST_F(StatusManagerProperties, ValuePropertiesNotifyOnlyOnARealChange) {
    StatusManager& m = *manager;
    const QDateTime t = start;
    struct Case {
        const char* name;
        void (StatusManager::*signal)();
        std::function<void()> writeSame;
        std::function<void()> writeOther;
    };
    const Case cases[] = {
        {"lastTranscription", &StatusManager::lastTranscriptionChanged, [&] { m.setLastTranscription({}); },
         [&] { m.setLastTranscription("hello"); }},
        {"isAPIMode", &StatusManager::isAPIModeChanged, [&] { m.setIsAPIMode(false); }, [&] { m.setIsAPIMode(true); }},
        {"llmCloudProviderName", &StatusManager::llmCloudProviderNameChanged,
         [&] { m.setLlmCloudProviderName(std::nullopt); }, [&] { m.setLlmCloudProviderName("Cloud"); }},
        {"acceleratorProviderLabel", &StatusManager::acceleratorProviderLabelChanged,
         [&] { m.setAcceleratorProviderLabel(std::nullopt); }, [&] { m.setAcceleratorProviderLabel("Codex"); }},
        {"acceleratorEngineActive", &StatusManager::acceleratorEngineActiveChanged,
         [&] { m.setAcceleratorEngineActive(false); }, [&] { m.setAcceleratorEngineActive(true); }},
        {"isToggleMode", &StatusManager::isToggleModeChanged, [&] { m.setIsToggleMode(false); },
         [&] { m.setIsToggleMode(true); }},
        {"recordingMode", &StatusManager::recordingModeChanged, [&] { m.setRecordingMode(RecordingMode::talk); },
         [&] { m.setRecordingMode(RecordingMode::meeting); }},
        {"currentAudioLevel", &StatusManager::currentAudioLevelChanged, [&] { m.setCurrentAudioLevel(0); },
         [&] { m.setCurrentAudioLevel(0.25f); }},
        {"liveTranscriptionText", &StatusManager::liveTranscriptionTextChanged, [&] { m.setLiveTranscriptionText({}); },
         [&] { m.setLiveTranscriptionText("live"); }},
        {"recordingStartTime", &StatusManager::recordingStartTimeChanged, [&] { m.setRecordingStartTime(std::nullopt); },
         [&] { m.setRecordingStartTime(t); }},
        {"llmUnavailable", &StatusManager::llmUnavailableChanged, [&] { m.setLlmUnavailable(false); },
         [&] { m.setLlmUnavailable(true); }},
        {"llmUnavailableReason", &StatusManager::llmUnavailableReasonChanged, [&] { m.setLlmUnavailableReason({}); },
         [&] { m.setLlmUnavailableReason("no memory"); }},
        {"llmLoading", &StatusManager::llmLoadingChanged, [&] { m.setLlmLoading(false); }, [&] { m.setLlmLoading(true); }},
        {"llmProgress", &StatusManager::llmProgressChanged, [&] { m.setLlmProgress(std::nullopt); },
         [&] { m.setLlmProgress(0.5); }},
        {"llmProgressDetail", &StatusManager::llmProgressDetailChanged, [&] { m.setLlmProgressDetail(std::nullopt); },
         [&] { m.setLlmProgressDetail("1 of 3"); }},
        {"availableUpdateBuild", &StatusManager::availableUpdateBuildChanged,
         [&] { m.setAvailableUpdateBuild(std::nullopt); }, [&] { m.setAvailableUpdateBuild("12"); }},
        {"sessionLanguageHintShown", &StatusManager::sessionLanguageHintShownChanged,
         [&] { m.setSessionLanguageHintShown(false); }, [&] { m.setSessionLanguageHintShown(true); }},
        {"pendingSessionNotice", &StatusManager::pendingSessionNoticeChanged, [&] { m.setPendingSessionNotice(false); },
         [&] { m.setPendingSessionNotice(true); }},
        {"memoryRecommendation", &StatusManager::memoryRecommendationChanged,
         [&] { m.setMemoryRecommendation(std::nullopt); },
         [&] { m.setMemoryRecommendation(MemoryRecommendation{MemoryRecommendation::Kind::switchToCloud, "x"}); }},
        {"memoryRecommendationDismissed", &StatusManager::memoryRecommendationDismissedChanged,
         [&] { m.setMemoryRecommendationDismissed(false); }, [&] { m.setMemoryRecommendationDismissed(true); }},
        {"memoryRecommendationDismissedAt", &StatusManager::memoryRecommendationDismissedAtChanged,
         [&] { m.setMemoryRecommendationDismissedAt(std::nullopt); }, [&] { m.setMemoryRecommendationDismissedAt(t); }},
        {"modelLoadFailureMessage", &StatusManager::modelLoadFailureMessageChanged,
         [&] { m.setModelLoadFailureMessage(std::nullopt); }, [&] { m.setModelLoadFailureMessage("failed"); }},
        {"hotkeyErrorMessage", &StatusManager::hotkeyErrorMessageChanged, [&] { m.setHotkeyErrorMessage(std::nullopt); },
         [&] { m.setHotkeyErrorMessage("failed"); }},
        {"hotkeyInactive", &StatusManager::hotkeyInactiveChanged, [&] { m.setHotkeyInactive(false); },
         [&] { m.setHotkeyInactive(true); }},
        {"dismissedStandDownHints", &StatusManager::dismissedStandDownHintsChanged,
         [&] { m.setDismissedStandDownHints({}); }, [&] { m.setDismissedStandDownHints({"Codex"}); }},
        {"launchPhase", &StatusManager::launchPhaseChanged, [&] { m.setLaunchPhase(LaunchPhase::downloading); },
         [&] { m.setLaunchPhase(LaunchPhase::ready); }},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(&m, c.signal);
        c.writeSame();
        EXPECT_EQ(spy.count(), 0) << c.name;
        c.writeOther();
        c.writeOther();
        EXPECT_EQ(spy.count(), 1) << c.name;
    }
}

TEST_F(StatusManagerProperties, RecordingModeIsStoredOnEveryWriteIncludingCreation) {
    const QString key = QStringLiteral("lastRecordingMode");
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("talk"));

    defaults.remove(key);
    manager->setRecordingMode(RecordingMode::talk);  // unchanged, still stored
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("talk"));
    manager->setRecordingMode(RecordingMode::meeting);
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("meeting"));

    // The next launch starts in the last mode and writes it back at once.
    defaults.remove(key);
    defaults.setString(key, QStringLiteral("meeting"));
    rebuild();
    EXPECT_EQ(manager->recordingMode(), RecordingMode::meeting);
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("meeting"));
}

using StatusManagerActivity = StatusManagerFixture;

TEST_F(StatusManagerActivity, BeginningAnotherActivityEndsTheFirstWithOneTimingLine) {
    int cancelledA = 0;
    const QUuid a = manager->beginProcessingActivity(Phase::transcribing(), Provider::thisMac(), 30s, QStringLiteral("Long one"),
                                                     [&] { ++cancelledA; });
    ASSERT_TRUE(manager->processingActivity());
    const ProcessingActivity& first = *manager->processingActivity();
    EXPECT_EQ(first.id, a);
    EXPECT_EQ(first.startedAt, start);
    EXPECT_EQ(first.phaseStartedAt, start);
    EXPECT_EQ(first.expected, std::optional<std::chrono::milliseconds>(30s));
    EXPECT_EQ(first.notice, QStringLiteral("Long one"));
    EXPECT_TRUE(first.canCancel);
    ASSERT_TRUE(manager->processingCancel());
    manager->processingCancel()();
    EXPECT_EQ(cancelledA, 1);

    advance(1500ms);
    const QUuid b = manager->beginProcessingActivity(Phase::cleaningUp(), Provider::codex());
    EXPECT_NE(a, b);
    EXPECT_EQ(timingLines, QStringList{"⏱ phase=transcribing provider=thisComputer s=1.5"});
    EXPECT_EQ(manager->processingActivity()->id, b);
    EXPECT_FALSE(manager->processingActivity()->canCancel);
    EXPECT_FALSE(manager->processingCancel());
}

TEST_F(StatusManagerActivity, OnlyTheCurrentActivitysIdEndsOrMovesIt) {
    const QUuid a = manager->beginProcessingActivity(Phase::transcribing(), Provider::thisMac());
    const QUuid other = QUuid::createUuid();
    manager->endProcessingActivity(other, currentTime());
    manager->updateProcessingPhase(other, Phase::writingNotes(), currentTime());
    ASSERT_TRUE(manager->processingActivity());
    EXPECT_EQ(manager->processingActivity()->phase, Phase::transcribing());
    EXPECT_TRUE(timingLines.isEmpty());

    advance(2000ms);
    manager->endProcessingActivity(a, currentTime());
    EXPECT_FALSE(manager->processingActivity());
    EXPECT_EQ(timingLines, QStringList{"⏱ phase=transcribing provider=thisComputer s=2.0"});
}

TEST_F(StatusManagerActivity, EachPhaseUpdateLogsTheFinishedPhase) {
    const QUuid a = manager->beginProcessingActivity(Phase::identifyingSpeakers(), Provider::other(QStringLiteral("Lab")));
    QSignalSpy changed(manager.get(), &StatusManager::processingActivityChanged);
    advance(1000ms);
    manager->updateProcessingPhase(a, Phase::writingNotes(), currentTime());
    advance(300ms);
    manager->updateProcessingPhase(a, Phase::writingNotes(), currentTime());
    const QStringList expected{"⏱ phase=identifyingSpeakers provider=other s=1.0",
                               "⏱ phase=writingNotes provider=other s=0.3"};
    EXPECT_EQ(timingLines, expected);
    EXPECT_EQ(manager->processingActivity()->phaseStartedAt, currentTime());
    EXPECT_EQ(manager->processingActivity()->startedAt, start);
    // Phase and start time change in place: two notifications per update.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(StatusManagerActivity, AStatusOtherThanProcessingEndsTheActivity) {
    manager->beginProcessingActivity(Phase::formatting(QStringLiteral("Email")), Provider::claude(), std::nullopt,
                                     std::nullopt, [] {});
    manager->setStatus(AppStatus::processing());
    EXPECT_TRUE(manager->processingActivity());
    EXPECT_TRUE(timingLines.isEmpty());

    advance(500ms);
    manager->setStatus(AppStatus::ready());
    EXPECT_FALSE(manager->processingActivity());
    EXPECT_FALSE(manager->processingCancel());
    EXPECT_EQ(timingLines, QStringList{"⏱ phase=formatting provider=claude s=0.5"});
}

TEST_F(StatusManagerActivity, ClearingWithNothingCurrentOnlyResetsTheCancelAction) {
    QSignalSpy cancelChanged(manager.get(), &StatusManager::processingCancelChanged);
    QSignalSpy activityChanged(manager.get(), &StatusManager::processingActivityChanged);
    manager->clearProcessingActivity(currentTime());
    manager->clearProcessingActivity(currentTime());
    EXPECT_TRUE(timingLines.isEmpty());
    EXPECT_EQ(activityChanged.count(), 0);
    // The cancel action has no equality: every write notifies.
    EXPECT_EQ(cancelChanged.count(), 2);
}

TEST(ProcessingActivityTest, PhasesCompareWithTheirData) {
    EXPECT_EQ(Phase::translating("de"), Phase::translating("de"));
    EXPECT_NE(Phase::translating("de"), Phase::translating("fr"));
    EXPECT_NE(Phase::readingNotesPart(1, 3), Phase::readingNotesPart(2, 3));
    EXPECT_EQ(Phase::readingNotesPart(2, 3).caseName(), "readingNotesPart");
    EXPECT_NE(Provider::other("A"), Provider::other("B"));
}

TEST(ProcessingActivityTest, DefaultTimingLogIsPublicOnTheGeneralLogger) {
    LogCapture log;
    StatusManager::defaultPhaseTimingLog(QStringLiteral("⏱ phase=transcribing provider=thisMac s=0.4"));
    const QList<LogEntry> lines = log.entries("general");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().message, "⏱ phase=transcribing provider=thisMac s=0.4");
}

using StatusManagerLanguageModel = StatusManagerFixture;

TEST_F(StatusManagerLanguageModel, EveryUnavailableWriteLogsAndFalseTakesDownItsBanner) {
    LogCapture log;
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(), QStringLiteral("No model")});
    manager->setLlmUnavailable(false);
    EXPECT_FALSE(manager->actionBanner());
    manager->setActionBanner(ActionBanner{ActionBanner::Kind::cloudBackendRetired(), QStringLiteral("Retired")});
    manager->setLlmUnavailable(false);
    EXPECT_TRUE(manager->actionBanner());
    manager->setLlmLoading(true);

    QStringList lines;
    for (const LogEntry& e : log.entries("model")) lines.append(e.message);
    const QStringList expected{"📊 llmUnavailable: false → false", "📊 llmUnavailable: false → false",
                               "📊 llmLoading: false → true"};
    EXPECT_EQ(lines, expected);
}

TEST_F(StatusManagerLanguageModel, ProviderLabels) {
    const QString cutoff = QStringLiteral("2026-09-12T00:00:00.000Z");
    const QString secondBefore = QStringLiteral("2026-09-11T23:59:59.000Z");
    struct Case {
        std::optional<QString> accelerator;
        std::optional<QString> consent;  // under the accelerator's own key
        bool engineActive;
        bool serving;
    };
    const Case cases[] = {
        {std::nullopt, cutoff, true, false},
        {"codex", cutoff, true, true},
        {"codex", cutoff, false, false},
        {"claudeCode", cutoff, true, true},
        {"codex", secondBefore, true, false},
        {"codex", std::nullopt, true, false},
        {"Codex", cutoff, true, false},  // not a stored raw value
    };
    for (const Case& c : cases) {
        for (const char* key : {"cloudAccelerator", "codexConsentAt", "claudeConsentAt"}) defaults.remove(key);
        if (c.accelerator) defaults.setString("cloudAccelerator", *c.accelerator);
        if (c.consent)
            defaults.setString(c.accelerator == QStringLiteral("claudeCode") ? "claudeConsentAt" : "codexConsentAt",
                               *c.consent);
        manager->setAcceleratorEngineActive(c.engineActive);
        manager->setAcceleratorProviderLabel(QStringLiteral("Codex"));
        EXPECT_EQ(manager->isAcceleratorServing(), c.serving) << c.accelerator.value_or("<none>").toStdString();
        EXPECT_EQ(manager->cloudProviderLabel(), c.serving ? std::optional<QString>("Codex") : std::nullopt);
    }

    // API mode names the cloud provider even while an accelerator serves.
    defaults.setString("cloudAccelerator", "codex");
    defaults.setString("codexConsentAt", cutoff);
    manager->setAcceleratorEngineActive(true);
    manager->setIsAPIMode(true);
    manager->setLlmCloudProviderName(QStringLiteral("Cloud Co"));
    EXPECT_EQ(manager->cloudProviderLabel(), QStringLiteral("Cloud Co"));
}

TEST(TextCleanupLabel, NamesTheProviderOnlyForCloudText) {
    EXPECT_FALSE(textCleanupViaLabel(false, QStringLiteral("Codex")));
    EXPECT_EQ(textCleanupViaLabel(true, QStringLiteral("Codex")), QStringLiteral("Text cleanup via Codex"));
    EXPECT_EQ(textCleanupViaLabel(true, QString()), QStringLiteral("Text cleanup via the cloud"));
    EXPECT_EQ(textCleanupViaLabel(true, std::nullopt), QStringLiteral("Text cleanup via the cloud"));
}

}  // namespace
}  // namespace mb::test
