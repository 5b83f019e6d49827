#include "platform/stores/StoreWriter.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

namespace mb {
namespace {

using Outcome = StoreWriter::Outcome;

Outcome writeToDisk(const QString& path, const QByteArray& bytes) {
    if (!test::writeFile(path, bytes)) return QStringLiteral("cannot write");
    return std::nullopt;
}

TEST(StoreWriterTest, TwoWritesInARowLandInOrderAndHandBackInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    StoreWriter writer;
    // The first write is held until the second is queued: the second must still wait for it.
    std::latch second(1);
    QStringList encoded;
    QStringList handedBack;
    QThread* encodingThread = nullptr;
    const auto first = writer.write(
        path,
        [&] {
            second.wait();
            encodingThread = QThread::currentThread();
            encoded << QStringLiteral("first");
            return QByteArray("first");
        },
        writeToDisk, [&](const Outcome&) { handedBack << QStringLiteral("first"); });
    const auto next = writer.write(
        path,
        [&] {
            encoded << QStringLiteral("second");
            return QByteArray("second");
        },
        writeToDisk, [&](const Outcome&) { handedBack << QStringLiteral("second"); });
    EXPECT_EQ(writer.pendingWrites(), 2);
    second.count_down();
    writer.waitForWrites();

    EXPECT_EQ(encoded, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(handedBack, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(test::readFile(path), QByteArray("second"));
    EXPECT_NE(encodingThread, QThread::currentThread());
    ASSERT_TRUE(first.isFinished() && next.isFinished());
    EXPECT_EQ(first.result(), std::nullopt);
    EXPECT_EQ(writer.pendingWrites(), 0);
}

TEST(StoreWriterTest, OutcomesComeBackThroughTheEventLoopWithTheFailureText) {
    QTemporaryDir dir;
    StoreWriter writer;
    const struct {
        const char* name;
        std::function<QByteArray()> encode;
        StoreWriter::WriteFile writeFile;
        Outcome expected;
    } cases[] = {
        {"written", [] { return QByteArray("[]"); }, writeToDisk, std::nullopt},
        {"write fails", [] { return QByteArray("[]"); },
         [](const QString&, const QByteArray&) { return Outcome(QStringLiteral("disk full")); },
         QStringLiteral("disk full")},
        {"encode throws", []() -> QByteArray { throw std::runtime_error("out of memory"); }, writeToDisk,
         QStringLiteral("out of memory")},
    };
    for (const auto& c : cases) {
        Outcome handedBack = QStringLiteral("not handed back");
        const auto future = writer.write(dir.filePath(QStringLiteral("s.json")), c.encode, c.writeFile,
                                         [&](const Outcome& o) { handedBack = o; });
        // No waiting call: the outcome arrives by the event loop of the asking thread.
        while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(future.result(), c.expected) << c.name;
        EXPECT_EQ(handedBack, c.expected) << c.name;
    }
}

TEST(StoreWriterTest, GoingAwayWaitsForTheWriteStillRunning) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.json"));
    std::latch started(1);
    std::latch release(1);
    auto writer = std::make_unique<StoreWriter>();
    writer->write(
        path,
        [&] {
            started.count_down();
            release.wait();
            return QByteArray("last");
        },
        writeToDisk);
    started.wait();
    std::thread releaser([&] { release.count_down(); });
    writer.reset();
    releaser.join();
    EXPECT_EQ(test::readFile(path), QByteArray("last"));
}

}  // namespace
}  // namespace mb
