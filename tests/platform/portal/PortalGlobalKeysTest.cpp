#include "FakeDesktopPortal.h"

#include "dictation/HotkeyController.h"
#include "dictation/HotkeyManager.h"
#include "dictation/HotkeyRecorder.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/DesktopLayer.h"
#include "platform/keys/AccessibilityTrust.h"
#include "platform/keys/CommandLineKeys.h"
#include "platform/keys/GlobalKeyTap.h"
#include "platform/keys/PlatformKeyTexts.h"
#include "platform/keys/PortalGlobalShortcuts.h"
#include "settings/AppSettings.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace mb;
using namespace mb::test;

namespace {

// Before main: the portal stand-in and our client meet on a bus of this binary alone.
const std::optional<QByteArray> privateBus = startPrivateSessionBus();
// The Wayland layer, however the binary is started.
const bool waylandLayer = qputenv(DesktopLayers::forceVariable, "wayland");

constexpr KeyCode f5 = 96;
constexpr KeyCode f6 = 97;
constexpr int waitMs = 8000;

int clientCounter = 0;

// The real D-Bus client and a HotkeyManager over it, against the stand-in portal.
struct PortalRig {
    std::unique_ptr<FakeDesktopPortal> fake;
    std::unique_ptr<PortalGlobalShortcuts> client;
    HotkeyManager manager;
    std::vector<std::string> calls;
    QStringList errors;
    int ready = 0;
    int settingsOpened = 0;
    bool testHost = false;

    explicit PortalRig(bool toggle = false, KeyCode talk = f5) {
        fake = std::make_unique<FakeDesktopPortal>(address());
        client = std::make_unique<PortalGlobalShortcuts>(
            QDBusConnection::connectToBus(address(), QStringLiteral("client-%1").arg(++clientCounter)),
            QStringLiteral("org.murmurbridge.Murmurbridge"));
        PortalGlobalShortcuts::setShared(client.get());
        manager.tapFactory = waylandGlobalKeyTapFactory(*client, CommandLineKeys::shared());
        manager.isTestHost = [this] { return testHost; };
        manager.openAccessibilitySettings = [this] {
            ++settingsOpened;
            return true;
        };
        manager.isToggleMode = toggle;
        manager.hotkeyCode = talk;
        manager.meetingHotkeyCode = KeyCodes::f7;
        manager.onKeyDown = [this] { calls.push_back("down"); };
        manager.onKeyUp = [this] { calls.push_back("up"); };
        manager.onMeetingKeyDown = [this] { calls.push_back("session down"); };
        manager.onMeetingKeyUp = [this] { calls.push_back("session up"); };
        manager.onError = [this](const QString& m) { errors << m; };
        manager.onReady = [this] { ++ready; };
    }
    ~PortalRig() {
        manager.stop();
        PortalGlobalShortcuts::setShared(nullptr);
    }

    static QString address() { return QString::fromLatin1(*privateBus); }

    // Starts the manager and waits until "talk" is bound and the tap is installed.
    bool startBound() {
        if (!fake->start()) return false;
        manager.start();
        if (!QTest::qWaitFor([&] { return client->isTalkBound(); }, waitMs)) return false;
        manager.retryTick();
        return manager.eventTap() != nullptr;
    }

    // Lets every signal sent so far arrive and be handled: a round trip through the portal
    // on the same connection, then the queued key handling.
    void settle() {
        if (fake->liveSessions().isEmpty()) {
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            return;
        }
        static int n = 0;
        const QString mark = QStringLiteral("mark-%1").arg(++n);
        fake->changeTrigger(QStringLiteral("session"), mark);
        QTest::qWaitFor([&] { return client->triggerDescription(QStringLiteral("session")) == mark; }, waitMs);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

bool available() { return privateBus.has_value(); }

#define NEED_BUS() \
    if (!available()) GTEST_SKIP() << "needs dbus-daemon for a private session bus"

}  // namespace

TEST(PortalGlobalKeys, ActivatedAndDeactivatedRunTheHoldAndToggleTables) {
    NEED_BUS();
    struct Case {
        const char* name;
        bool toggle;
        KeyCode talk;
        std::vector<std::pair<const char*, bool>> events;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"hold: press and release", false, f5, {{"talk", true}, {"talk", false}}, {"down", "up"}},
        {"hold: a second Activated while held", false, f5, {{"talk", true}, {"talk", true}, {"talk", false}},
         {"down", "up"}},
        {"hold: a release without a press", false, f5, {{"talk", false}}, {}},
        {"toggle: on at one press, off at the next", true, f5,
         {{"talk", true}, {"talk", false}, {"talk", true}, {"talk", false}}, {"down", "up"}},
        {"hold: a modifier Talk key is an ordinary key here", false, KeyCodes::rightOption,
         {{"talk", true}, {"talk", false}}, {"down", "up"}},
        {"toggle: a modifier Talk key stops at the press", true, KeyCodes::rightOption,
         {{"talk", true}, {"talk", false}, {"talk", true}}, {"down", "up"}},
        {"hold: the Session key", false, f5, {{"session", true}, {"session", false}}, {"session down", "session up"}},
        {"toggle: the Session key", true, f5, {{"session", true}, {"session", false}, {"session", true}},
         {"session down", "session up"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalRig rig(c.toggle, c.talk);
        ASSERT_TRUE(rig.startBound());
        for (const auto& [id, down] : c.events) {
            if (down)
                rig.fake->activate(QString::fromLatin1(id));
            else
                rig.fake->deactivate(QString::fromLatin1(id));
        }
        QTest::qWaitFor([&] { return rig.calls.size() >= c.expected.size(); }, waitMs);
        rig.settle();
        EXPECT_EQ(rig.calls, c.expected);
    }
}

TEST(PortalGlobalKeys, BindsTheTwoShortcutsWithTheStoredKeysAndTheirTexts) {
    NEED_BUS();
    PortalRig rig(false, f5);
    rig.fake->chooseTrigger = [](const QString& id, const QString& preferred) {
        return id == QLatin1String("talk") ? QStringLiteral("Ctrl+Alt+D") : preferred;
    };
    ASSERT_TRUE(rig.startBound());
    EXPECT_EQ(rig.errors, QStringList{PlatformKeyTexts::waitingForKeyAccess()});
    EXPECT_EQ(rig.ready, 1);
    EXPECT_EQ(rig.fake->registeredAppIds, QStringList{QStringLiteral("org.murmurbridge.Murmurbridge")});
    ASSERT_LT(rig.fake->calls.indexOf(QStringLiteral("Registry.Register")),
              rig.fake->calls.indexOf(QStringLiteral("GlobalShortcuts.CreateSession")));
    ASSERT_EQ(rig.fake->binds.size(), 1);
    const auto& bind = rig.fake->binds.first();
    ASSERT_EQ(bind.size(), 2);
    EXPECT_EQ(bind[0].id, QStringLiteral("talk"));
    EXPECT_EQ(bind[0].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Push-to-talk key"));
    EXPECT_EQ(bind[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("F5"));
    EXPECT_EQ(bind[1].id, QStringLiteral("session"));
    EXPECT_EQ(bind[1].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Session hotkey"));
    EXPECT_EQ(bind[1].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("F7"));
    // The desktop's choice is the key's name from now on; the permission cards read cached state.
    EXPECT_EQ(HotkeyRecorder::keyDisplayName(f5), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(HotkeyRecorder::keyDisplayName(KeyCodes::f7), QStringLiteral("F7"));
    rig.fake->changeTrigger(QStringLiteral("session"), QStringLiteral("Ctrl+Alt+S"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return HotkeyRecorder::keyDisplayName(KeyCodes::f7) == "Ctrl+Alt+S"; }, waitMs));
    EXPECT_TRUE(canCreateGlobalKeyTap());
    EXPECT_TRUE(AccessibilityTrust::isProcessTrusted());
    EXPECT_FALSE(AccessibilityTrust::canPostKeys());
    const int callsBefore = int(rig.fake->calls.size());
    for (int i = 0; i < 3; ++i) (void)canCreateGlobalKeyTap(), (void)AccessibilityTrust::isProcessTrusted();
    rig.settle();
    EXPECT_EQ(rig.fake->calls.size(), callsBefore) << "a poll asks the portal nothing";
}

TEST(PortalGlobalKeys, ADesktopThatBindsAtCreateSessionIsGivenTheShortcutsThereAndAsksNoDialog) {
    NEED_BUS();
    PortalRig rig(false, f5);
    rig.fake->bindsAtCreateSession = true;
    ASSERT_TRUE(rig.startBound());
    ASSERT_EQ(rig.fake->created.size(), 1);
    const auto& created = rig.fake->created.first();
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(created[0].id, QStringLiteral("talk"));
    EXPECT_EQ(created[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("F5"));
    EXPECT_EQ(created[1].id, QStringLiteral("session"));
    EXPECT_EQ(created[1].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Session hotkey"));
    EXPECT_TRUE(rig.fake->binds.isEmpty()) << "its BindShortcuts only opens the system settings";
    EXPECT_EQ(HotkeyRecorder::keyDisplayName(f5), QStringLiteral("F5"));
    rig.fake->activate(QStringLiteral("talk"));
    rig.fake->deactivate(QStringLiteral("talk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.size() == 2; }, waitMs));
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"down", "up"}));
}

TEST(PortalGlobalKeys, AShortcutTheDesktopListsWithoutAKeyIsUnboundUntilTheUserGivesItOne) {
    NEED_BUS();
    PortalRig rig(false, KeyCodes::rightOption);
    rig.fake->bindsAtCreateSession = true;
    ASSERT_TRUE(rig.fake->start());
    rig.manager.start();
    // The prompt asks for the bind, which on Plasma opens its shortcut settings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->binds.size() == 1; }, waitMs));
    rig.settle();
    rig.manager.retryTick();
    EXPECT_TRUE(rig.client->hasSession());
    EXPECT_FALSE(rig.client->isTalkBound());
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
    rig.fake->changeTrigger(QStringLiteral("talk"), QStringLiteral("Meta+F5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.client->isTalkBound(); }, waitMs));
    rig.manager.retryTick();
    ASSERT_NE(rig.manager.eventTap(), nullptr);
    EXPECT_EQ(HotkeyRecorder::keyDisplayName(KeyCodes::rightOption), QStringLiteral("Meta+F5"));
}

TEST(PortalGlobalKeys, ALoneModifierIsNoPreferredTrigger) {
    NEED_BUS();
    PortalRig rig(false, KeyCodes::rightOption);
    ASSERT_TRUE(rig.startBound());
    ASSERT_EQ(rig.fake->binds.size(), 1);
    EXPECT_FALSE(rig.fake->binds.first()[0].properties.contains(QStringLiteral("preferred_trigger")));
    EXPECT_EQ(HotkeyRecorder::keyDisplayName(KeyCodes::rightOption), QStringLiteral("Super+Space"));
}

TEST(PortalGlobalKeys, ShortcutsChangedRenamesTheKeysLikeALayoutChange) {
    NEED_BUS();
    PortalRig rig;
    InMemoryUserDefaults store;
    AppSettings settings(store);
    settings.setHotkeyCode(f5);
    settings.setHotkeyName(QStringLiteral("F5"));
    HotkeyController controller;
    HotkeyManager& m = controller.hotkeyManager();
    m.tapFactory = rig.manager.tapFactory;
    m.isTestHost = [] { return false; };
    m.openAccessibilitySettings = [] { return false; };
    ASSERT_TRUE(rig.fake->start());
    controller.setUp(settings, {});
    controller.startObservingKeyboardLayout(settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.client->isTalkBound(); }, waitMs));
    rig.fake->changeTrigger(QStringLiteral("talk"), QStringLiteral("Ctrl+Alt+T"));
    rig.fake->changeTrigger(QStringLiteral("session"), QStringLiteral("Ctrl+Alt+S"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return settings.hotkeyName() == QLatin1String("Ctrl+Alt+T"); }, waitMs));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store.stringValue(QStringLiteral("meetingHotkeyName")) == QStringLiteral("Ctrl+Alt+S"); }, waitMs));
    controller.tearDown();
}

TEST(PortalGlobalKeys, ACancelledDialogLeavesTheKeysUnboundAndIsNotShownAgain) {
    NEED_BUS();
    PortalRig rig;
    rig.fake->bindCode = 1;
    ASSERT_TRUE(rig.fake->start());
    rig.manager.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->binds.size() == 1; }, waitMs));
    rig.settle();
    rig.manager.retryTick();
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
    EXPECT_FALSE(rig.client->isTalkBound());
    EXPECT_FALSE(canCreateGlobalKeyTap());
    EXPECT_EQ(rig.ready, 0);
    EXPECT_EQ(rig.errors, QStringList{PlatformKeyTexts::waitingForKeyAccess()});
    // A restart of the same manager waits again, without a second dialog.
    rig.manager.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rig.manager.isRestarting(); }, waitMs));
    rig.settle();
    EXPECT_EQ(rig.fake->binds.size(), 1);
    EXPECT_EQ(rig.errors.size(), 2);
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
}

TEST(PortalGlobalKeys, UnderATestHostNoDialogIsShown) {
    NEED_BUS();
    PortalRig rig;
    rig.testHost = true;
    ASSERT_TRUE(rig.fake->start());
    rig.manager.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.client->hasSession(); }, waitMs));
    rig.settle();
    EXPECT_TRUE(rig.fake->binds.isEmpty());
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
}

TEST(PortalGlobalKeys, APortalLeavingMidBindLeavesAClearState) {
    NEED_BUS();
    PortalRig rig;
    rig.fake->holdResponsesOf = QStringLiteral("BindShortcuts");
    ASSERT_TRUE(rig.fake->start());
    rig.manager.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->binds.size() == 1; }, waitMs));
    rig.fake->leave();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.client->offer() == PortalGlobalShortcuts::Offer::unknown; }, waitMs));
    rig.manager.retryTick();
    EXPECT_FALSE(rig.client->hasSession());
    EXPECT_FALSE(rig.client->isTalkBound());
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
    EXPECT_FALSE(canCreateGlobalKeyTap());
    EXPECT_FALSE(AccessibilityTrust::isProcessTrusted());
    EXPECT_EQ(rig.errors, QStringList{PlatformKeyTexts::waitingForKeyAccess()});
    EXPECT_EQ(rig.ready, 0);
}

TEST(PortalGlobalKeys, AClosedSessionIsBoundAgainAndFourInARowRestartWithTheLostText) {
    NEED_BUS();
    PortalRig rig;
    std::vector<std::function<void()>> delayed;  // the restart's second half is not run here
    rig.manager.after = [&](std::chrono::milliseconds, std::function<void()> step) { delayed.push_back(step); };
    ASSERT_TRUE(rig.startBound());
    GlobalKeyTap* tap = rig.manager.eventTap();
    rig.fake->closeSessions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tap->isEnabled(); }, waitMs));
    rig.manager.runHealthCheck();
    EXPECT_EQ(rig.manager.consecutiveDisableCount(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tap->isEnabled(); }, waitMs));
    EXPECT_EQ(rig.fake->binds.size(), 2) << "the new session is bound with the same keys";
    rig.manager.runHealthCheck();
    EXPECT_EQ(rig.manager.consecutiveDisableCount(), 0);
    rig.fake->activate(QStringLiteral("talk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.size() == 1; }, waitMs));

    // The desktop now refuses sessions.
    rig.fake->createSessionCode = 2;
    rig.fake->closeSessions();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tap->isEnabled(); }, waitMs));
    for (int i = 1; i <= 3; ++i) {
        rig.manager.runHealthCheck();
        EXPECT_EQ(rig.manager.consecutiveDisableCount(), i);
        rig.settle();
    }
    EXPECT_FALSE(rig.errors.contains(PlatformKeyTexts::keyAccessLost()));
    rig.manager.runHealthCheck();
    EXPECT_TRUE(rig.errors.contains(PlatformKeyTexts::keyAccessLost()));
    EXPECT_TRUE(rig.manager.isRestarting());
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
}

TEST(PortalGlobalKeys, APortalThatAnswersLateGivesOnReadyAndOneDialog) {
    NEED_BUS();
    PortalRig rig;
    rig.fake->holdPropertyReplies = true;
    ASSERT_TRUE(rig.fake->start());
    rig.manager.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->calls.contains(QStringLiteral("Properties.Get")); }, waitMs));
    EXPECT_EQ(rig.manager.eventTap(), nullptr);
    EXPECT_EQ(rig.errors, QStringList{PlatformKeyTexts::waitingForKeyAccess()});
    rig.fake->releaseHeldReplies();
    // The retry timer (every 2 s) finds the bound key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.ready == 1; }, waitMs));
    EXPECT_NE(rig.manager.eventTap(), nullptr);
    EXPECT_EQ(rig.fake->binds.size(), 1);
}

TEST(PortalGlobalKeys, AKeyChangedInSettingsBindsANewSessionWithTheNewKey) {
    NEED_BUS();
    PortalRig rig;
    rig.fake->globalShortcutsVersion = 2;
    ASSERT_TRUE(rig.startBound());
    const QStringList firstSessions = rig.fake->liveSessions();
    rig.manager.hotkeyCode = f6;
    rig.manager.restart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->binds.size() == 2; }, waitMs));
    EXPECT_EQ(rig.fake->binds[1][0].properties.value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("F6"));
    EXPECT_EQ(rig.fake->closedByClient, firstSessions);
    // Under the same handle: KDE keeps a session's keys in a shortcut group named by it, and a
    // new name left the user's edits in the settings with the group of the first.
    EXPECT_EQ(rig.fake->liveSessions().join(u' ').toStdString(), firstSessions.join(u' ').toStdString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.fake->configureCalls == 1; }, waitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.manager.eventTap() != nullptr; }, waitMs));
    rig.fake->activate(QStringLiteral("talk"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls == std::vector<std::string>{"down"}; }, waitMs));
}

TEST(PortalGlobalKeys, WithoutAShortcutsPortalTheCommandLineKeysServe) {
    NEED_BUS();
    struct Case {
        const char* name;
        bool portalRuns;
        uint version;
        uint createSessionCode;
    };
    const Case cases[] = {
        {"a portal without GlobalShortcuts", true, 0, 0},
        {"no portal on the bus", false, 0, 0},
        // Another desktop's back end, installed beside this one's, serves the interface.
        {"a portal whose GlobalShortcuts makes no session", true, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortalRig rig;
        InMemoryUserDefaults store;
        CommandLineKeys::shared().setStore(&store);
        rig.fake->globalShortcutsVersion = c.version;
        rig.fake->createSessionCode = c.createSessionCode;
        if (c.portalRuns) ASSERT_TRUE(rig.fake->start());
        rig.manager.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.ready == 1; }, waitMs));
        EXPECT_FALSE(canCreateGlobalKeyTap()) << "not granted before a key arrived";
        CommandLineKeys::shared().deliver(QStringLiteral("talk"), true);
        CommandLineKeys::shared().deliver(QStringLiteral("talk"), false);
        EXPECT_FALSE(CommandLineKeys::shared().deliver(QStringLiteral("other"), true));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig.calls.size() == 2; }, waitMs));
        EXPECT_EQ(rig.calls, (std::vector<std::string>{"down", "up"}));
        EXPECT_TRUE(canCreateGlobalKeyTap());
        EXPECT_EQ(store.boolValue(CommandLineKeys::deliveredKey), true);
        EXPECT_TRUE(rig.fake->binds.isEmpty());
        CommandLineKeys::shared().setStore(nullptr);
    }
}
