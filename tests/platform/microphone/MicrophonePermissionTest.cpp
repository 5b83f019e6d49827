#include "platform/defaults/UserDefaults.h"
#include "platform/microphone/MicrophonePermission.h"
#include "support/AsyncTestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QCoreApplication>
#include <QFile>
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

// Sets an environment variable for the scope of one test.
class EnvOverride {
public:
    EnvOverride(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~EnvOverride() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_;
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
    // Over a Unix socket the server trusts a client of its own user whatever the cookie, so the
    // guarded socket is a local TCP one.
    const QString port = QString::number(42000 + QCoreApplication::applicationPid() % 2000);
    const QString serverCookie = dir.filePath("server-cookie");
    const QString wrongCookie = dir.filePath("wrong-cookie");
    for (const auto& [path, fill] : {std::pair{serverCookie, 'a'}, std::pair{wrongCookie, 'b'}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(256, fill));
    }
    QString module;
    ASSERT_TRUE(SoundServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-native-protocol-tcp"),
                                    QStringLiteral("port=") + port, QStringLiteral("listen=127.0.0.1"), QStringLiteral("auth-anonymous=0"),
                                    QStringLiteral("auth-cookie-enabled=1"), QStringLiteral("auth-cookie=") + serverCookie},
                                   &module));
    {
        EnvOverride server("PULSE_SERVER", ("tcp:127.0.0.1:" + port).toUtf8());
        EnvOverride cookie("PULSE_COOKIE", wrongCookie.toUtf8());
        EXPECT_FALSE(request());
        EXPECT_EQ(microphonePermissionStatus(), MicrophonePermissionStatus::denied);
    }
    SoundServer::pactl({QStringLiteral("unload-module"), module.trimmed()});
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
