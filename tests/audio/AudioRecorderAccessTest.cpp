// The recorder's access check over the test command's private PulseAudio server: what the
// server answers at a start, and what the permission views then read.
#include "audio/AudioRecorder.h"
#include "platform/audioengine/PulseAudioEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/microphone/MicrophonePermission.h"
#include "platform/microphone/RefusingSoundServer.h"
#include "RecorderTestSupport.h"
#include "support/TestSupport.h"
#include "support/sound/TestSoundServer.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace mb {
// Readable failures.
void PrintTo(AudioError e, std::ostream* os) { *os << audioErrorUserText(e).toStdString(); }
}  // namespace mb

using namespace mb;
using namespace mb::test;

namespace {

using S = MicrophonePermissionStatus;

// A recorder with the desktop's own access check, over a fresh settings file.
class RecorderAccessTest : public SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        freshRecorder(QStringLiteral("settings.json"));
    }
    void TearDown() override {
        recorder.reset();
        settle();
        MicrophonePermission::useStore(nullptr);
        store.reset();
        SoundServerTest::TearDown();
    }

    // A first launch: nothing asked yet, no engine warm.
    void freshRecorder(const QString& settingsFile) {
        recorder.reset();
        settle();
        store = std::make_unique<JsonUserDefaults>(dir.filePath(settingsFile));
        MicrophonePermission::useStore(store.get());
        recorder = std::make_unique<AudioRecorder>(PulseAudioEngine::factory());
        recorder->spillDirectory = [this] { return dir.path(); };
    }

    // A capture's start keeps its outcome from the engine's thread; the store follows on this one.
    static void settle() { QCoreApplication::processEvents(); }

    // Starts and, when that worked, stops again; answers the recorder's error, if any.
    std::optional<AudioError> startError() {
        const std::exception_ptr e = runStart(*recorder);
        settle();
        if (!e) {
            recorder->stopRecording();
            return std::nullopt;
        }
        try {
            std::rethrow_exception(e);
        } catch (const AudioErrorException& x) {
            return x.error();
        } catch (const std::exception& x) {
            ADD_FAILURE() << "unexpected error: " << x.what();
        }
        return AudioError::formatError;  // only to differ from every expected answer
    }

    // What the settings file holds for the permission views; empty when nothing is kept.
    std::string kept() const {
        return store->stringValue(QLatin1String(MicrophonePermission::storeKey)).value_or(QString()).toStdString();
    }

    // The access probes run so far: each opens a short stream on the input.
    int probes() const {
        int n = 0;
        for (const LogEntry& e : logs.entries())
            if (e.message.startsWith(QString::fromUtf8("🎙 Access check:"))) ++n;
        return n;
    }

    std::unique_ptr<JsonUserDefaults> store;
    std::unique_ptr<AudioRecorder> recorder;
    LogCapture logs;
};

}  // namespace

TEST_F(RecorderAccessTest, ARefusalIsAskedAgainAtTheNextStartAndAPassedOneLetsTheCaptureRun) {
    {
        RefusingSoundServer refusing(dir);
        ASSERT_TRUE(refusing.isReady());
        EXPECT_EQ(startError(), AudioError::microphoneDenied);
        EXPECT_EQ(microphonePermissionStatus(), S::denied);  // what the permission views show
        EXPECT_EQ(startError(), AudioError::microphoneDenied);
        EXPECT_EQ(probes(), 2);  // still refused, and asked both times
    }
    // The cookie is right again: the kept refusal does not lock the user out.
    EXPECT_EQ(startError(), std::nullopt);
    EXPECT_EQ(microphonePermissionStatus(), S::authorized);
    EXPECT_EQ(kept(), "authorized");

    // A refusal kept by an earlier run is asked again as well.
    store->setString(QLatin1String(MicrophonePermission::storeKey), QStringLiteral("denied"));
    freshRecorder(QStringLiteral("settings.json"));
    ASSERT_EQ(microphonePermissionStatus(), S::denied);
    EXPECT_EQ(startError(), std::nullopt);
    EXPECT_EQ(kept(), "authorized");
}

TEST_F(RecorderAccessTest, WithoutServerOrInputAStartSaysNoMicrophoneAndProbesOnlyOnce) {
    struct Case {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
    };
    std::optional<EnvOverride> nowhere;
    const std::vector<Case> cases = {
        {"no server",
         [&] { nowhere.emplace("PULSE_SERVER", ("unix:" + dir.filePath(QStringLiteral("nobody-listens"))).toUtf8()); },
         [&] { nowhere.reset(); }},
        // The device list follows the server's events: the start looks again once it has the input.
        {"no input", [] { ASSERT_TRUE(SoundServer::unplugMicrophone()); },
         [] {
             ASSERT_TRUE(SoundServer::plugMicrophone());
             ASSERT_TRUE(QTest::qWaitFor(SoundServer::microphoneIsDefault, 5000));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshRecorder(QString::fromLatin1(c.name) + QStringLiteral(".json"));
        const int before = probes();
        c.begin();
        EXPECT_EQ(startError(), AudioError::noMicrophone);
        EXPECT_EQ(microphonePermissionStatus(), S::unknown);
        EXPECT_EQ(startError(), AudioError::noMicrophone);
        EXPECT_EQ(startError(), AudioError::noMicrophone);
        c.end();
        // The capture's own start finds the input again, and the views follow it.
        EXPECT_EQ(startError(), std::nullopt);
        EXPECT_EQ(kept(), "authorized");
        EXPECT_EQ(probes() - before, 1);
    }
}

TEST_F(RecorderAccessTest, ARefusalAfterAGrantOrAnUnknownAnswerIsTheAccessTextAndIsKept) {
    // The kept answer lets the start go straight to the engine, whose look-up of the input is
    // the first thing the server refuses.
    for (const char* before : {"authorized", "unknown"}) {
        SCOPED_TRACE(before);
        freshRecorder(QString::fromLatin1(before) + QStringLiteral(".json"));
        store->setString(QLatin1String(MicrophonePermission::storeKey), QString::fromLatin1(before));
        MicrophonePermission::useStore(store.get());
        {
            RefusingSoundServer refusing(dir);
            ASSERT_TRUE(refusing.isReady());
            EXPECT_EQ(startError(), AudioError::microphoneDenied);
            EXPECT_EQ(microphonePermissionStatus(), S::denied);
            EXPECT_EQ(kept(), "denied");
        }
        EXPECT_EQ(startError(), std::nullopt);
        EXPECT_EQ(kept(), "authorized");
    }
}
