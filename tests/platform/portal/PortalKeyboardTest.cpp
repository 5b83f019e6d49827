#include "FakeDesktopPortal.h"

#include "platform/keychain/fakes/InMemoryKeychainStore.h"
#include "platform/keys/PortalKeyboard.h"
#include "support/TestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

using namespace mb;
using namespace mb::test;

namespace {

constexpr int waitMs = 8000;
int keyboardCounter = 0;

QString busAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }

std::unique_ptr<PortalKeyboard> newKeyboard(KeychainStoring& keychain) {
    return std::make_unique<PortalKeyboard>(
        QDBusConnection::connectToBus(busAddress(), QStringLiteral("keyboard-%1").arg(++keyboardCounter)), &keychain);
}

// Waits until the keyboard finished asking the desktop.
bool opened(PortalKeyboard& k) {
    return QTest::qWaitFor([&] { return !k.isOpening(); }, waitMs);
}

}  // namespace

TEST(PortalKeyboard, TypesTheChordAsKeysymsInOrderAndKeepsTheConsentInTheKeychain) {
    if (busAddress().isEmpty()) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    FakeDesktopPortal fake(busAddress());
    fake.remoteDesktopVersion = 2;
    ASSERT_TRUE(fake.start());
    InMemoryKeychainStore keychain;
    LogCapture logs;
    {
        auto keyboard = newKeyboard(keychain);
        EXPECT_FALSE(keyboard->postChord(PasteChord::controlV)) << "nothing is typed before the session runs";
        keyboard->open();
        ASSERT_TRUE(opened(*keyboard));
        ASSERT_TRUE(keyboard->isReady());
        fake.holdKeysyms = true;
        ASSERT_TRUE(keyboard->postChord(PasteChord::controlShiftV));
        for (int round = 0; fake.keysyms.size() < 6 && round < 12; ++round) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return fake.heldKeysyms() > 0; }, waitMs));
            QTest::qWait(200);  // whatever else the keyboard sends meanwhile arrives
            fake.releaseKeysyms();
        }
        const QList<std::pair<int, uint>> expected = {{XKB_KEY_Control_L, 1}, {XKB_KEY_Shift_L, 1}, {XKB_KEY_v, 1},
                                                      {XKB_KEY_v, 0},         {XKB_KEY_Shift_L, 0}, {XKB_KEY_Control_L, 0}};
        EXPECT_EQ(fake.keysyms, expected);
    }
    ASSERT_EQ(fake.selectDevicesOptions.size(), 1);
    EXPECT_EQ(fake.selectDevicesOptions[0].value(QStringLiteral("types")).toUInt(), 1u);
    EXPECT_EQ(fake.selectDevicesOptions[0].value(QStringLiteral("persist_mode")).toUInt(), 2u);
    EXPECT_FALSE(fake.selectDevicesOptions[0].contains(QStringLiteral("restore_token")));
    EXPECT_EQ(keychain.load(PortalKeyboard::tokenService, PortalKeyboard::tokenAccount), fake.issuedTokens.value(0));

    // The next start hands the kept token back, and keeps the new one.
    auto again = newKeyboard(keychain);
    again->open();
    ASSERT_TRUE(opened(*again));
    ASSERT_EQ(fake.selectDevicesOptions.size(), 2);
    EXPECT_EQ(fake.selectDevicesOptions[1].value(QStringLiteral("restore_token")).toString(), QStringLiteral("restore-1"));
    EXPECT_EQ(keychain.load(PortalKeyboard::tokenService, PortalKeyboard::tokenAccount), QStringLiteral("restore-2"));
    EXPECT_FALSE(logs.contains(QStringLiteral("restore-"))) << "a restore token is a credential";
}

TEST(PortalKeyboard, VersionOneGetsNoPersistModeAndADeclinedDialogTypesNothing) {
    if (busAddress().isEmpty()) GTEST_SKIP() << "needs dbus-daemon for a private session bus";
    FakeDesktopPortal fake(busAddress());
    fake.remoteDesktopVersion = 1;
    ASSERT_TRUE(fake.start());
    InMemoryKeychainStore keychain;
    auto keyboard = newKeyboard(keychain);
    keyboard->open();
    ASSERT_TRUE(opened(*keyboard));
    EXPECT_TRUE(keyboard->isReady());
    ASSERT_EQ(fake.selectDevicesOptions.size(), 1);
    EXPECT_FALSE(fake.selectDevicesOptions[0].contains(QStringLiteral("persist_mode")));
    EXPECT_FALSE(keychain.load(PortalKeyboard::tokenService, PortalKeyboard::tokenAccount).has_value());

    fake.startCode = 1;
    auto declined = newKeyboard(keychain);
    declined->open();
    ASSERT_TRUE(opened(*declined));
    EXPECT_FALSE(declined->isReady());
    EXPECT_FALSE(declined->postChord(PasteChord::controlV));

    // Without the interface the layer says so at once.
    fake.remoteDesktopVersion = 0;
    auto none = newKeyboard(keychain);
    none->open();
    ASSERT_TRUE(opened(*none));
    EXPECT_FALSE(none->isReady());
}
