// Test main: every test binary runs with its own throw-away home folder, so no test
// reads or writes the developer's real settings, logs or models.
#include "platform/log/Logger.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/mb-test-XXXXXX"));
    if (!home.isValid()) return 2;
    const QByteArray h = home.path().toLocal8Bit();
    qputenv("MB_TEST_HOME", h);
    qputenv("HOME", h);
    qputenv("XDG_CONFIG_HOME", h + "/config");
    qputenv("XDG_DATA_HOME", h + "/data");
    qputenv("XDG_STATE_HOME", h + "/state");
    qputenv("XDG_CACHE_HOME", h + "/cache");
    // The runtime folder holds the instance lock and the hand-over socket: a test's copy
    // must never meet the desktop's running program there.
    const QByteArray runtime = h + "/runtime";
    if (::mkdir(runtime.constData(), 0700) != 0) return 2;
    qputenv("XDG_RUNTIME_DIR", runtime);
    // No test reaches the internet: the model hub and the update feed point at a local
    // port nothing listens on, unless a test starts its own server and says otherwise.
    if (qEnvironmentVariableIsEmpty("HF_ENDPOINT")) qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    if (qEnvironmentVariableIsEmpty("MURMURBRIDGE_UPDATE_FEED"))
        qputenv("MURMURBRIDGE_UPDATE_FEED", "http://127.0.0.1:9/updates.json");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIntValue("MB_TEST_VERBOSE_LOG") != 1) mb::Logging::setStderrEnabled(false);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
