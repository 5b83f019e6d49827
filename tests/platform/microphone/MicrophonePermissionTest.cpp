#include "platform/defaults/UserDefaults.h"
#include "platform/microphone/MicrophonePermission.h"
#include "RefusingSoundServer.h"
#include "support/AsyncTestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pulse/def.h>

#include <thread>

using namespace mb;
using namespace mb::test;

namespace {

// Points the layer at a fresh store and back at none afterwards.
class MicrophonePermissionTest : public SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        if (IsSkipped()) return;
        store = std::make_unique<JsonUserDefaults>(dir.filePath("settings.json"));
        MicrophonePermission::useStore(store.get());
    }
    void TearDown() override {
        MicrophonePermission::useStore(nullptr);
        SoundServerTest::TearDown();
    }

    bool request() { return runTask(requestMicrophonePermission()); }

    std::unique_ptr<JsonUserDefaults> store;
};

}  // namespace

TEST_F(MicrophonePermissionTest, NotDeterminedUntilAskedThenAuthorizedAndKeptAcrossAReload) {
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::notDetermined);
    EXPECT_TRUE(request());
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::authorized);

    // A relaunch: the same file, read again.
    MicrophonePermission::useStore(nullptr);
    JsonUserDefaults reloaded(dir.filePath("settings.json"));
    MicrophonePermission::useStore(&reloaded);
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::authorized);
    MicrophonePermission::useStore(store.get());
}

TEST_F(MicrophonePermissionTest, ASocketThatRefusesOurCookieIsDenied) {
    RefusingSoundServer refusing(dir);
    ASSERT_TRUE(refusing.isReady());
    EXPECT_FALSE(request());
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::denied);
}

TEST_F(MicrophonePermissionTest, NoServerIsNeitherGrantNorRefusal) {
    EnvOverride server("PULSE_SERVER", ("unix:" + dir.filePath("nobody-listens")).toUtf8());
    EXPECT_FALSE(request());
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::unknown);
}

TEST_F(MicrophonePermissionTest, ACaptureKeepsARefusalOrAnOpenedStreamAndNothingElse) {
    const AudioEngineError refused{PA_ERR_ACCESS, QStringLiteral("PulseAudio"), QStringLiteral("Access denied")};
    const AudioEngineError noServer{PA_ERR_CONNECTIONREFUSED, QStringLiteral("PulseAudio"), QStringLiteral("refused")};
    MicrophonePermission::noteCaptureStart(std::nullopt);
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::authorized);
    MicrophonePermission::noteCaptureStart(refused);
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::denied);
    EXPECT_EQ(store->stringValue(QLatin1String(MicrophonePermission::storeKey)), QStringLiteral("denied"));
    MicrophonePermission::noteCaptureStart(noServer);
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::denied);
    // A refusal from another thread reaches the store on the main thread.
    MicrophonePermission::noteCaptureStart(std::nullopt);
    std::thread([&] { MicrophonePermission::noteCaptureStart(refused); }).join();
    EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::denied);
    QCoreApplication::processEvents();
    EXPECT_EQ(store->stringValue(QLatin1String(MicrophonePermission::storeKey)), QStringLiteral("denied"));
}
