#include "platform/instances/RunningInstances.h"
#include "platform/log/Logger.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace mb;

namespace {

// Sets an environment variable for one scope, or unsets it for a null value.
struct ScopedEnv {
    const char* name;
    QByteArray saved;
    bool wasSet;
    ScopedEnv(const char* n, const char* value) : name(n), saved(qgetenv(n)), wasSet(qEnvironmentVariableIsSet(n)) {
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
    ~ScopedEnv() {
        if (wasSet) qputenv(name, saved);
        else qunsetenv(name);
    }
};

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// Without a runtime folder the socket and the lock go into a folder of the user's own in the
// temporary folder: another user who made that name first (a folder open to all, a link to a
// folder of theirs, a file) gets neither the user's socket nor the keys sent to it.
TEST(HandOverFolder, OnlyAFolderOfTheUsersOwnIsUsed) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const uint32_t me = ::getuid();
    struct Case {
        const char* name;
        std::function<void(const QString& path)> make;  // what is at the path beforehand
        uint32_t owner;
        bool used;
    };
    const Case cases[] = {
        {"missing: made", [](const QString&) {}, me, true},
        {"ours, 0700", [](const QString& p) { ::mkdir(QFile::encodeName(p).constData(), 0700); }, me, true},
        {"open to all", [](const QString& p) {
             ::mkdir(QFile::encodeName(p).constData(), 0700);
             ::chmod(QFile::encodeName(p).constData(), 0777);
         }, me, false},
        {"open to the group", [](const QString& p) {
             ::mkdir(QFile::encodeName(p).constData(), 0700);
             ::chmod(QFile::encodeName(p).constData(), 0750);
         }, me, false},
        {"a link to a private folder", [&](const QString& p) {
             const QString target = p + QStringLiteral("-target");
             ::mkdir(QFile::encodeName(target).constData(), 0700);
             QFile::link(target, p);
         }, me, false},
        {"a file", [](const QString& p) { QFile f(p); (void)f.open(QIODevice::WriteOnly); }, me, false},
        // A folder of another user cannot be made without root; the owner it must have can.
        {"another user's", [](const QString& p) { ::mkdir(QFile::encodeName(p).constData(), 0700); }, me + 1, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QStringLiteral("f%1").arg(n++));
        c.make(path);
        test::LogCapture logs;
        EXPECT_EQ(RunningInstances::ensurePrivateFolder(path, c.owner), c.used);
        EXPECT_EQ(logs.contains(QStringLiteral("Hand-over folder")), !c.used);
        if (c.used) EXPECT_EQ(modeOf(path), mode_t(0700));
    }
}

TEST(HandOverFolder, WithoutARuntimeFolderTheSocketAndLockSitInAPrivateFolderOfTheTemporaryFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    const ScopedEnv temp("TMPDIR", QFile::encodeName(tmp.path()).constData());
    const QString folder = tmp.filePath(QStringLiteral("murmurbridge-%1").arg(::getuid()));
    EXPECT_EQ(RunningInstances::activationSocketPath().toStdString(),
              (folder + QStringLiteral("/murmurbridge-%1.sock").arg(::getuid())).toStdString());
    EXPECT_EQ(InstanceLock::path().toStdString(), (folder + QStringLiteral("/murmurbridge-%1.lock").arg(::getuid())).toStdString());
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    {
        InstanceActivationServer server;
        ASSERT_TRUE(server.listen());
        QSignalSpy activations(&server, &InstanceActivationServer::activationRequested);
        EXPECT_TRUE(RunningInstances::requestActivation());
        EXPECT_TRUE(activations.wait(5000));
    }
    // Another user's folder of that name (here: ours, opened to all): nothing is used.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(RunningInstances::activationSocketPath().toStdString(), "");
    EXPECT_EQ(InstanceLock::tryAcquire().result, InstanceLock::Result::unavailable);
    InstanceActivationServer server;
    EXPECT_FALSE(server.listen());
    EXPECT_FALSE(RunningInstances::sendKey(QStringLiteral("talk"), true));
    EXPECT_TRUE(QDir(folder).isEmpty());
}

// Requests pass only between copies of one user, checked at both ends of the connection: a
// command-line key is never told to another user's copy, and another user's requests are
// dropped. The uid each end expects stands in for another user.
TEST(InstanceActivationServer, RequestsPassOnlyBetweenCopiesOfOneUser) {
    const uint32_t me = ::getuid();
    struct Case {
        const char* name;
        uint32_t serverTakes;  // the client's uid the server accepts
        uint32_t clientSendsTo;  // the server's uid the client accepts
        bool sent;
        bool taken;
    };
    const Case cases[] = {
        {"both ours", me, me, true, true},
        {"the server is another user's", me, me + 1, false, false},
        {"the client is another user's", me + 1, me, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture logs;
        InstanceActivationServer server;
        server.peerUid = c.serverTakes;
        ASSERT_TRUE(server.listen());
        QSignalSpy activations(&server, &InstanceActivationServer::activationRequested);
        EXPECT_EQ(RunningInstances::sendRequest("activate", 1000, c.clientSendsTo), c.sent);
        if (!c.taken && c.sent)
            EXPECT_TRUE(QTest::qWaitFor([&] { return logs.contains(QStringLiteral("Activation request from another user refused")); }, 5000));
        if (!c.sent) EXPECT_TRUE(logs.contains(QStringLiteral("is held by another user")));
        // A request of our own afterwards, on a server that takes ours, shows what arrived before it.
        server.peerUid = me;
        EXPECT_TRUE(RunningInstances::requestActivation());
        ASSERT_TRUE(QTest::qWaitFor([&] { return activations.count() >= (c.taken ? 2 : 1); }, 5000));
        QCoreApplication::processEvents();
        EXPECT_EQ(activations.count(), c.taken ? 2 : 1);
    }
}

// A request is one line of at most 256 bytes; a longer line is dropped whole, never read in
// pieces, so that junk with a request at its end requests nothing.
TEST(InstanceActivationServer, AnOverlongLineIsDroppedWhole) {
    const QByteArray junk(255, 'x');
    struct Case {
        const char* name;
        QList<QByteArray> writes;
        int activations;
    };
    const Case cases[] = {
        {"a request", {"activate\n"}, 1},
        {"255 bytes, then a request on the same line", {junk + "activate\n"}, 0},
        {"the same in two writes", {junk, "activate\n"}, 0},
        {"300 bytes, then a request on the same line", {junk + QByteArray(45, 'y') + "activate\n"}, 0},
        {"an overlong line, then a request on a line of its own", {junk + "x\nactivate\n"}, 1},
        {"the longest request line, then a request", {junk + "\nactivate\n"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceActivationServer server;
        ASSERT_TRUE(server.listen());
        QSignalSpy activations(&server, &InstanceActivationServer::activationRequested);
        QSignalSpy keys(&server, &InstanceActivationServer::keyRequested);
        QLocalSocket s;
        s.connectToServer(server.socketPath());
        ASSERT_TRUE(s.waitForConnected(1000));
        for (const QByteArray& w : c.writes) {
            s.write(w);
            ASSERT_TRUE(s.waitForBytesWritten(1000));
            QCoreApplication::processEvents();
        }
        // The lines of one connection are taken in order: the key comes after all of the above.
        s.write("key talk down\n");
        ASSERT_TRUE(s.waitForBytesWritten(1000));
        ASSERT_TRUE(keys.wait(5000));
        EXPECT_EQ(activations.count(), c.activations);
    }
}
