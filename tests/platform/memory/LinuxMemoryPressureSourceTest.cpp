#include "platform/memory/LinuxMemoryPressureSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <chrono>
#include <future>

namespace mb {
namespace {

using Level = std::optional<MemoryPressureLevel>;
constexpr auto W = MemoryPressureLevel::warning;
constexpr auto C = MemoryPressureLevel::critical;

// A fifth of the machine, as the coordinator's threshold is on a mid-sized one.
quint64 fifth(quint64 totalMB) { return totalMB / 5; }

QByteArray psi(const char* some, const char* full) {
    return QByteArray("some avg10=") + some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + full +
           " avg60=0.00 avg300=0.00 total=1\n";
}
QByteArray meminfo(int availableMB, int totalMB = 10000) {
    return "MemTotal:       " + QByteArray::number(totalMB * 1024) + " kB\nMemFree:  1 kB\nMemAvailable:   " +
           QByteArray::number(availableMB * 1024) + " kB\n";
}

TEST(LinuxMemoryPressureSource, LevelsFromStallSharesAndAvailableMemory) {
    struct Case {
        const char* name;
        QByteArray pressure;
        QByteArray meminfo;
        Level expected;
    } cases[] = {
        {"calm", psi("0.00", "0.00"), meminfo(5000), std::nullopt},
        // Stalls with memory to spare are another program's reclaim or a refilling page
        // cache: no pressure, however long (seen at every start with 20 GB available).
        {"some stall with memory to spare", psi("10.00", "0.00"), meminfo(5000), std::nullopt},
        {"full stall with memory to spare", psi("40.00", "30.00"), meminfo(5000), std::nullopt},
        {"some stall while memory is short", psi("10.00", "0.00"), meminfo(1800), W},
        {"full just below the share while short", psi("12.00", "9.99"), meminfo(1800), W},
        {"full at the share while short", psi("12.00", "10.00"), meminfo(1800), C},
        {"available at the threshold", psi("0.00", "0.00"), meminfo(2000), W},
        {"available one above", psi("0.00", "0.00"), meminfo(2001), std::nullopt},
        {"available at half of it", psi("0.00", "0.00"), meminfo(1000), C},
        {"no pressure figures: memory alone", QByteArray(), meminfo(1500), W},
        {"no pressure figures, calm", QByteArray(), meminfo(5000), std::nullopt},
        {"no MemAvailable, calm", psi("0.00", "0.00"), "MemTotal: 10240000 kB\n", std::nullopt},
        {"no MemAvailable: some just below the share", psi("9.99", "0.00"), "MemTotal: 10240000 kB\n", std::nullopt},
        {"no MemAvailable: some at the share", psi("10.00", "0.00"), "MemTotal: 10240000 kB\n", W},
        {"no MemAvailable: full at the share", psi("12.00", "10.00"), "MemTotal: 10240000 kB\n", C},
        {"garbled stall share", "some avg10=x avg60=1\n", "MemTotal: 10240000 kB\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinuxMemoryPressureSource::levelOf(c.pressure, c.meminfo, fifth, {}), c.expected) << c.name;
}

struct FixtureFiles {
    QString dir = test::testHome() + QStringLiteral("/proc-fixture");
    LinuxMemoryPressureSource::Paths paths{dir + "/pressure", dir + "/meminfo"};
    FixtureFiles() { QDir().mkpath(dir); }
    void write(const QByteArray& pressure, const QByteArray& mem) const {
        ASSERT_TRUE(test::writeFile(paths.pressure, pressure));
        ASSERT_TRUE(test::writeFile(paths.meminfo, mem));
    }
};

TEST(LinuxMemoryPressureSource, ReportsOncePerChangeOfLevel) {
    FixtureFiles files;
    LinuxMemoryPressureSource source(fifth, files.paths, {});
    struct Step {
        QByteArray pressure;
        QByteArray meminfo;
        Level reported;
        bool triggered = false;
    } steps[] = {
        {psi("0.00", "0.00"), meminfo(5000), std::nullopt},
        {psi("15.00", "0.00"), meminfo(1900), W},
        {psi("20.00", "0.00"), meminfo(1900), std::nullopt},  // still warning
        {psi("20.00", "11.00"), meminfo(1900), C},
        {psi("20.00", "0.00"), meminfo(1900), W},             // back down is a change too
        {psi("0.00", "0.00"), meminfo(5000), std::nullopt},
        {psi("0.00", "0.00"), meminfo(1900), W},              // pressed again: a new report
        {psi("0.00", "0.00"), meminfo(5000), std::nullopt},
        {psi("0.00", "0.00"), meminfo(5000), std::nullopt, true},  // a fired trigger with memory to spare
        {psi("0.00", "0.00"), "MemTotal: 10240000 kB\n", W, true}, // without MemAvailable it is the stall
        {psi("0.00", "25.00"), meminfo(1900), C, true},
    };
    int i = 0;
    for (const Step& s : steps) {
        files.write(s.pressure, s.meminfo);
        EXPECT_EQ(source.sample(s.triggered), s.reported) << "step " << i++;
    }
}

TEST(LinuxMemoryPressureSource, ItsThreadDeliversAndStopsWhenCancelled) {
    FixtureFiles files;
    files.write(psi("0.00", "30.00"), meminfo(1900));
    LinuxMemoryPressureSource::Tuning quick;
    quick.sampleInterval = std::chrono::milliseconds(5);
    LinuxMemoryPressureSource source(fifth, files.paths, quick);
    std::promise<MemoryPressureLevel> first;
    std::atomic<int> reports{0};
    source.start([&](MemoryPressureLevel level) {
        if (reports++ == 0) first.set_value(level);
    });
    EXPECT_FALSE(source.usesTrigger()) << "a copy of the file never takes a trigger";
    std::future<MemoryPressureLevel> arrived = first.get_future();
    ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(arrived.get(), C);
    source.cancel();
    const int seen = reports;
    files.write(psi("0.00", "0.00"), meminfo(5000));
    files.write(psi("50.00", "0.00"), meminfo(1900));
    EXPECT_EQ(reports, seen) << "nothing after cancel";
    EXPECT_EQ(seen, 1) << "one report while the level stayed";
    source.cancel();  // twice is harmless
}

TEST(LinuxMemoryPressureSource, RunsOverThisMachinesKernelFiles) {
    if (!QFile::exists("/proc/pressure/memory")) GTEST_SKIP() << "this kernel gives no pressure-stall figures";
    LinuxMemoryPressureSource source([](quint64) { return quint64(0); });
    source.start([](MemoryPressureLevel) {});
    const bool trigger = source.usesTrigger();
    source.cancel();
    RecordProperty("wait", trigger ? "kernel trigger" : "sampling");
}

}  // namespace
}  // namespace mb
