#include "audio/MeetingAudioBuffer.h"
#include "AudioTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

using namespace mb;
using Buffer = MeetingAudioBuffer;

namespace {

QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

unsigned modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void setModified(const QString& path, const QDateTime& when) {
    struct utimbuf times {};
    times.actime = times.modtime = time_t(when.toSecsSinceEpoch());
    ::utime(QFile::encodeName(path).constData(), &times);
}

int countLines(const test::LogCapture& capture, const QString& fragment) {
    int n = 0;
    for (const LogEntry& e : capture.entries(QStringLiteral("audio")))
        if (e.message.contains(fragment)) ++n;
    return n;
}

// Holds the writer thread inside a write until released, to keep bytes resident.
class WriteGate {
public:
    bool closed() const { return closed_; }
    void close() { closed_ = true; }
    void open() {
        {
            std::lock_guard g(m_);
            closed_ = false;
        }
        cv_.notify_all();
    }
    void passThrough() {
        std::unique_lock g(m_);
        cv_.wait(g, [this] { return !closed_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<bool> closed_{false};
};

class SpillTest : public ::testing::Test {
protected:
    QString dir = test::freshFolder(QStringLiteral("spills"));
    Buffer::SpillMetadata started = Buffer::SpillMetadata::fresh(at("2026-03-01T09:30:05Z"));
};

}  // namespace

TEST_F(SpillTest, CreatesAPrivateEmptyAudioFileAndItsSideFile) {
    test::LogCapture capture;
    Buffer buffer(dir, started);
    const QFileInfo audio(buffer.fileURL());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^meeting-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.pcm$"))
                    .match(audio.fileName()).hasMatch())
        << audio.fileName().toStdString();
    EXPECT_EQ(audio.size(), 0);
    EXPECT_EQ(modeOf(buffer.fileURL()), 0600u);
    const QString side = Buffer::sideFileURL(buffer.fileURL());
    EXPECT_EQ(modeOf(side), 0600u);
    EXPECT_EQ(readAll(side), QByteArray(R"({"sampleRate":16000,"startedAt":"2026-03-01T09:30:05Z","version":2})"));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 MeetingAudioBuffer created at ") + audio.fileName()));
}

TEST_F(SpillTest, AppendsReachTheFileInOrder) {
    Buffer buffer(dir, started);
    const auto a = test::constantSamples(2048, 100), b = test::constantSamples(1024, -200);
    buffer.append(a.data(), 4096);
    buffer.append(a.data(), 0);
    buffer.append(b.data(), 2048);
    buffer.synchronize();
    EXPECT_EQ(buffer.totalBytesWritten(), 6144);
    EXPECT_EQ(buffer.residentByteCount(), 0);
    EXPECT_FALSE(buffer.writeFailed());
    EXPECT_EQ(QFileInfo(buffer.fileURL()).size(), 6144);
    const auto read = buffer.readChunk({2046, 2050}, true);
    EXPECT_EQ(read, (std::vector<float>{100 / 32768.0f, 100 / 32768.0f, -200 / 32768.0f, -200 / 32768.0f}));
}

TEST_F(SpillTest, SamplesReadBackAsLittleEndianFloats) {
    Buffer buffer(dir, started);
    const unsigned char bytes[] = {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00};
    buffer.append(reinterpret_cast<const qint16*>(bytes), sizeof bytes);
    buffer.synchronize();
    EXPECT_EQ(buffer.readChunk({0, 4}, true), (std::vector<float>{-1.0f, 32767 / 32768.0f, 1 / 32768.0f, 0.0f}));
}

TEST_F(SpillTest, ReadsOutsideTheWrittenAudio) {
    Buffer buffer(dir, started);
    test::appendSamples(buffer, test::constantSamples(3072, 7));
    buffer.synchronize();
    struct Case { const char* name; Buffer::SampleRange range; std::size_t samples; bool earlyEndLogged; };
    const Case cases[] = {
        {"empty range", {0, 0}, 0, false},
        {"negative lower bound", {-1, 10}, 0, false},
        {"upper below lower", {10, 5}, 0, false},
        {"entirely beyond the written audio", {10000, 10010}, 0, false},
        {"straddling the end", {3000, 3100}, 72, true},
    };
    for (const Case& c : cases) {
        test::LogCapture capture;
        EXPECT_EQ(buffer.readChunk(c.range, true).size(), c.samples) << c.name;
        EXPECT_EQ(capture.contains(QStringLiteral("readChunk hit EOF early — requested 200 bytes at offset 6000, got 144")),
                  c.earlyEndLogged)
            << c.name;
        if (!c.earlyEndLogged) EXPECT_TRUE(capture.entries(QStringLiteral("audio")).isEmpty()) << c.name;
    }
    EXPECT_EQ(buffer.readErrorCount(), 0);
}

TEST_F(SpillTest, InjectedReadFaultsCountOnlyWhenAsked) {
    Buffer buffer(dir, started);
    test::appendSamples(buffer, test::constantSamples(100, 1));
    buffer.synchronize();
    buffer.setReadFaultInjector([](Buffer::SampleRange r) { return r.lowerBound == 10; });
    test::LogCapture capture;
    EXPECT_TRUE(buffer.readChunk({10, 20}, false).empty());
    EXPECT_EQ(buffer.readErrorCount(), 0);
    EXPECT_TRUE(buffer.readChunk({10, 20}, true).empty());
    EXPECT_EQ(buffer.readErrorCount(), 1);
    EXPECT_EQ(buffer.readChunk({0, 10}, true).size(), 10u);
    EXPECT_EQ(countLines(capture, QStringLiteral("readChunk fault injected for range 10..<20")), 2);
}

TEST_F(SpillTest, AFailedWriteLeavesSilenceAndKeepsLaterSamplesInPlace) {
    Buffer::FaultInjectors faults;
    faults.write = [](qint64 offset, qint64) { return offset == 4000; };  // the second block of 2000 samples
    test::LogCapture capture;
    Buffer buffer(dir, started, faults);
    for (qint16 v : {100, 200, 300}) test::appendSamples(buffer, test::constantSamples(2000, v));
    buffer.synchronize();
    EXPECT_TRUE(buffer.writeFailed());
    EXPECT_EQ(buffer.totalBytesWritten(), 8000);
    EXPECT_EQ(buffer.residentByteCount(), 0);
    EXPECT_EQ(countLines(capture, QStringLiteral("🎙 MeetingAudioBuffer: write failed: ")), 1);
    const auto read = buffer.readChunk({0, 6000}, true);
    ASSERT_EQ(read.size(), 6000u);
    EXPECT_EQ(read[1999], 100 / 32768.0f);
    EXPECT_EQ(read[2000], 0.0f);
    EXPECT_EQ(read[3999], 0.0f);
    EXPECT_EQ(read[4000], 300 / 32768.0f);  // still at its own position
    EXPECT_EQ(read[5999], 300 / 32768.0f);
}

TEST_F(SpillTest, AWriteHandleThatCannotOpenDropsEveryAppend) {
    Buffer::FaultInjectors faults;
    faults.openWriteHandle = [] { return true; };
    test::LogCapture capture;
    Buffer buffer(dir, started, faults);
    EXPECT_TRUE(QFileInfo::exists(buffer.fileURL()));
    EXPECT_EQ(QFileInfo(buffer.fileURL()).size(), 0);
    EXPECT_TRUE(QFileInfo::exists(Buffer::sideFileURL(buffer.fileURL())));
    EXPECT_EQ(countLines(capture, QStringLiteral("🎙 MeetingAudioBuffer: failed to open write handle: ")), 1);
    test::appendSamples(buffer, test::constantSamples(10, 1));
    test::appendSamples(buffer, test::constantSamples(10, 1));
    buffer.synchronize();
    EXPECT_EQ(countLines(capture, QStringLiteral("🎙 MeetingAudioBuffer: append dropped — no write handle (open failed)")), 2);
    EXPECT_EQ(buffer.totalBytesWritten(), 0);
    EXPECT_EQ(buffer.residentByteCount(), 0);
    EXPECT_TRUE(buffer.writeFailed());
}

TEST_F(SpillTest, AReaderNeverOvertakesTheWriter) {
    WriteGate gate;
    Buffer::FaultInjectors faults;
    faults.write = [&gate](qint64, qint64) {
        gate.passThrough();
        return false;
    };
    Buffer buffer(dir, started, faults);
    gate.close();
    test::appendSamples(buffer, test::constantSamples(16000, 500));
    std::atomic<bool> returned{false};
    std::vector<float> read;
    std::thread reader([&] {
        read = buffer.readChunk({0, 16000}, true);
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());  // the bytes are appended but not written yet
    gate.open();
    reader.join();
    ASSERT_EQ(read.size(), 16000u);
    EXPECT_EQ(read.back(), 500 / 32768.0f);
}

TEST_F(SpillTest, OddByteCountsNeverShiftLaterSamples) {
    test::LogCapture capture;
    Buffer buffer(dir, started);
    const auto a = test::constantSamples(2, 100), b = test::constantSamples(2, 300);
    buffer.append(a.data(), 3);
    buffer.append(b.data(), 4);
    buffer.synchronize();
    EXPECT_EQ(buffer.readChunk({0, 3}, true), (std::vector<float>{100 / 32768.0f, 300 / 32768.0f, 300 / 32768.0f}));
    EXPECT_EQ(countLines(capture, QStringLiteral("odd byte count (3)")), 1);
}

TEST_F(SpillTest, CloseKeepingFileWritesWhatWasQueuedAndDropsWhatFollows) {
    Buffer buffer(dir, started);
    for (int i = 0; i < 50; ++i) test::appendSamples(buffer, test::constantSamples(1000, qint16(i)));
    buffer.closeKeepingFile();
    EXPECT_EQ(buffer.totalBytesWritten(), 100000);
    EXPECT_FALSE(buffer.writeFailed());
    test::appendSamples(buffer, test::constantSamples(1000, 1));
    buffer.synchronize();
    EXPECT_TRUE(buffer.writeFailed());
    EXPECT_EQ(QFileInfo(buffer.fileURL()).size(), 100000);
    EXPECT_TRUE(QFileInfo::exists(Buffer::sideFileURL(buffer.fileURL())));
    EXPECT_EQ(buffer.readChunk({49000, 49001}, true), std::vector<float>{49 / 32768.0f});  // reads still work
}

TEST_F(SpillTest, DeleteFile) {
    {
        Buffer buffer(dir, started);
        test::appendSamples(buffer, test::constantSamples(100, 1));
        test::LogCapture capture;
        buffer.deleteFile();
        EXPECT_FALSE(QFileInfo::exists(buffer.fileURL()));
        EXPECT_FALSE(QFileInfo::exists(Buffer::sideFileURL(buffer.fileURL())));
        EXPECT_TRUE(capture.contains(QStringLiteral("🎙 MeetingAudioBuffer deleted spill file")));
    }
    {
        Buffer buffer(dir, started);
        QFile::remove(buffer.fileURL());
        test::LogCapture capture;
        buffer.deleteFile();  // the audio file is already gone: only the side file goes
        EXPECT_FALSE(QFileInfo::exists(Buffer::sideFileURL(buffer.fileURL())));
        EXPECT_TRUE(capture.entries(QStringLiteral("audio")).isEmpty());
    }
    {
        Buffer buffer(dir, started);
        // A folder where the audio file was cannot be unlinked, not even by root.
        QFile::remove(buffer.fileURL());
        QDir().mkpath(buffer.fileURL() + QStringLiteral("/inside"));
        test::LogCapture capture;
        buffer.deleteFile();
        EXPECT_TRUE(QFileInfo::exists(Buffer::sideFileURL(buffer.fileURL())));
        EXPECT_EQ(countLines(capture, QStringLiteral("🎙 MeetingAudioBuffer: deleteFile failed: ")), 1);
        QDir(buffer.fileURL()).removeRecursively();
    }
}

TEST(SpillMetadata, EncodesOnlyWhatIsSet) {
    Buffer::SpillMetadata m = Buffer::SpillMetadata::fresh(at("2026-03-01T09:30:05.789Z"));
    m.language = QStringLiteral("de");
    m.failedAt = at("2026-03-02T10:00:00Z");
    const QJsonObject o = QJsonDocument::fromJson(m.encode()).object();
    EXPECT_EQ(o.keys(), (QStringList{"failedAt", "language", "sampleRate", "startedAt", "version"}));
    EXPECT_EQ(o.value(QStringLiteral("startedAt")).toString(), QStringLiteral("2026-03-01T09:30:05Z"));
    EXPECT_FALSE(m.encode().contains("null"));
}

TEST(SpillMetadata, Decoding) {
    const QDateTime now = at("2026-05-05T05:05:05Z");
    struct Case { const char* json; bool readable; qint64 version; const char* startedAt; qint64 sampleRate; };
    const Case cases[] = {
        {R"({})", true, 1, "2026-05-05T05:05:05Z", 16000},
        {R"({"version":2,"startedAt":"2026-03-01T09:30:05Z","sampleRate":16000})", true, 2, "2026-03-01T09:30:05Z", 16000},
        {R"({"version":null,"language":null,"extra":[1]})", true, 1, "2026-05-05T05:05:05Z", 16000},
        {R"({"version":"2"})", false, 0, nullptr, 0},
        {R"({"version":2.5})", false, 0, nullptr, 0},
        {R"({"sampleRate":true})", false, 0, nullptr, 0},
        {R"({"language":7})", false, 0, nullptr, 0},
        {R"({"startedAt":"2026-03-01T09:30:05.123Z"})", false, 0, nullptr, 0},
        {R"({"startedAt":"2026-03-01T09:30:05+01:00"})", false, 0, nullptr, 0},
        {R"({"startedAt":"2026-02-30T09:30:05Z"})", false, 0, nullptr, 0},
        {R"({"failedAt":12})", false, 0, nullptr, 0},
        {R"([1,2])", false, 0, nullptr, 0},
        {R"({"version":2,)", false, 0, nullptr, 0},
        {"", false, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        QString why;
        const auto m = Buffer::SpillMetadata::decode(QByteArray(c.json), now, &why);
        ASSERT_EQ(m.has_value(), c.readable) << c.json;
        if (!c.readable) {
            EXPECT_FALSE(why.isEmpty()) << c.json;
            continue;
        }
        EXPECT_EQ(m->version, c.version) << c.json;
        EXPECT_EQ(m->startedAt, at(c.startedAt)) << c.json;
        EXPECT_EQ(m->sampleRate, c.sampleRate) << c.json;
        EXPECT_FALSE(m->language.has_value()) << c.json;
    }
}

TEST(SpillDirectory, IsCreatedPrivateAndTaggedAsACache) {
    const QString support = test::freshFolder(QStringLiteral("support")) + QStringLiteral("/Murmurbridge");
    const QString dir = Buffer::spillDirectory(support);
    EXPECT_EQ(dir, support + QStringLiteral("/MeetingSpills"));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_TRUE(readAll(dir + QStringLiteral("/CACHEDIR.TAG")).startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
    EXPECT_EQ(Buffer::spillDirectory(support), dir);  // a second request changes nothing
    EXPECT_TRUE(Buffer::defaultApplicationSupportDirectory().startsWith(test::testHome()));
}

TEST_F(SpillTest, UpdateMetadataKeepsWhatIsNotGiven) {
    Buffer buffer(dir, started);
    buffer.updateMetadata(std::nullopt, QStringLiteral("notes"));
    buffer.updateMetadata(QStringLiteral("de"), std::nullopt);
    auto m = Buffer::SpillMetadata::decode(readAll(Buffer::sideFileURL(buffer.fileURL())), QDateTime());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->language, QStringLiteral("de"));
    EXPECT_EQ(m->formatID, QStringLiteral("notes"));
    EXPECT_EQ(m->startedAt, started.startedAt);

    QFile::remove(Buffer::sideFileURL(buffer.fileURL()));
    buffer.now = [] { return at("2026-04-04T04:04:04Z"); };
    buffer.updateMetadata(QStringLiteral("fr"), std::nullopt);
    m = Buffer::SpillMetadata::decode(readAll(Buffer::sideFileURL(buffer.fileURL())), QDateTime());
    ASSERT_TRUE(m);
    Buffer::SpillMetadata expected = Buffer::SpillMetadata::fresh(at("2026-04-04T04:04:04Z"));
    expected.language = QStringLiteral("fr");
    EXPECT_EQ(*m, expected);
    EXPECT_EQ(modeOf(Buffer::sideFileURL(buffer.fileURL())), 0600u);
}

TEST_F(SpillTest, KeepAfterFailureStoresTheRedactedReason) {
    Buffer buffer(dir, started);
    buffer.closeKeepingFile();
    test::LogCapture capture;
    buffer.keepAfterFailure(QStringLiteral("engine failed reading /home/someone/models/x.bin"), at("2026-03-01T10:00:07.654Z"));
    const auto m = Buffer::SpillMetadata::decode(readAll(Buffer::sideFileURL(buffer.fileURL())), QDateTime());
    ASSERT_TRUE(m);
    EXPECT_EQ(m->failureReason, QStringLiteral("engine failed reading ~/models/x.bin"));
    EXPECT_EQ(m->failedAt, at("2026-03-01T10:00:07Z"));
    EXPECT_EQ(m->startedAt, started.startedAt);
    EXPECT_TRUE(capture.contains(
        QStringLiteral("🎙 MeetingAudioBuffer: spill KEPT after transcription failure — engine failed reading ~/models/x.bin")));
    EXPECT_FALSE(capture.contains(QStringLiteral("someone")));
}

TEST_F(SpillTest, DescribesItselfForTheRecoveryList) {
    Buffer buffer(dir, started);
    test::appendSamples(buffer, test::constantSamples(3200, 1));
    buffer.synchronize();
    Buffer::OrphanedSpill spill = buffer.makeOrphanedSpill();
    EXPECT_EQ(spill.audioURL, buffer.fileURL());
    EXPECT_EQ(spill.byteCount, 6400);
    EXPECT_EQ(spill.metadata, started);
    QFile::remove(buffer.fileURL());
    QFile::remove(Buffer::sideFileURL(buffer.fileURL()));
    spill = buffer.makeOrphanedSpill();
    EXPECT_EQ(spill.byteCount, 6400);  // the size can no longer be read: what was written
    EXPECT_FALSE(spill.metadata.has_value());
}

TEST_F(SpillTest, ScanListsTheUnfinishedAndClearsTheEmpty) {
    const QDateTime now = at("2026-03-05T12:00:00Z");
    writeFile(dir + QStringLiteral("/meeting-A.pcm"), {});
    writeFile(dir + QStringLiteral("/meeting-A.json"), started.encode());
    writeFile(dir + QStringLiteral("/meeting-B.pcm"), QByteArray(3200, '\1'));
    setModified(dir + QStringLiteral("/meeting-B.pcm"), at("2026-03-04T12:00:00Z"));
    writeFile(dir + QStringLiteral("/meeting-C.json"), started.encode());
    writeFile(dir + QStringLiteral("/.meeting-D.pcm"), QByteArray(100, '\1'));
    writeFile(dir + QStringLiteral("/CACHEDIR.TAG"), "Signature: 8a477f597d28d172789f06886806bc55\n");
    test::LogCapture capture;
    const auto found = Buffer::scanOrphanedSpills(dir, {}, now, Buffer::defaultRetentionSeconds);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Buffer::OrphanedSpill{dir + QStringLiteral("/meeting-B.pcm"), std::nullopt, 3200}));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/meeting-A.pcm")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/meeting-A.json")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/meeting-C.json")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/.meeting-D.pcm")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/CACHEDIR.TAG")));
    EXPECT_TRUE(capture.entries(QStringLiteral("audio")).isEmpty());
}

TEST_F(SpillTest, ScanRetention) {
    const QDateTime now = at("2026-03-30T12:00:00Z");
    struct Case { const char* name; qint64 startedSecondsAgo; qint64 modifiedSecondsAgo; double retention; bool listed; };
    const Case cases[] = {
        {"one second past the retention is reclaimed", 604801, 60, 604800, false},
        {"exactly the retention is still listed", 604800, 60, 604800, true},
        {"the start time wins over a recent modification", 30 * 86400, 60, 604800, false},
        {"without a side file the modification date counts", -1, 604801, 604800, false},
        {"a retention of 0 never reclaims", 30 * 86400, 30 * 86400, 0, true},
    };
    for (const Case& c : cases) {
        const QString folder = test::freshFolder(QStringLiteral("retention"));
        const QString audio = folder + QStringLiteral("/meeting-X.pcm");
        writeFile(audio, QByteArray(320, '\1'));
        if (c.startedSecondsAgo >= 0)
            writeFile(Buffer::sideFileURL(audio), Buffer::SpillMetadata::fresh(now.addSecs(-c.startedSecondsAgo)).encode());
        setModified(audio, now.addSecs(-c.modifiedSecondsAgo));
        test::LogCapture capture;
        const auto found = Buffer::scanOrphanedSpills(folder, {}, now, c.retention);
        EXPECT_EQ(found.size(), c.listed ? 1u : 0u) << c.name;
        EXPECT_EQ(QFileInfo::exists(audio), c.listed) << c.name;
        EXPECT_EQ(QFileInfo::exists(Buffer::sideFileURL(audio)), c.listed && c.startedSecondsAgo >= 0) << c.name;
        EXPECT_EQ(capture.contains(QStringLiteral("🎙 MeetingAudioBuffer: spill older than retention — reclaimed")), !c.listed)
            << c.name;
    }
}

TEST_F(SpillTest, ScanOrdersByNameAndHonoursExclusions) {
    const QDateTime now = at("2026-03-02T00:00:00Z");
    for (const char* name : {"meeting-C.pcm", "meeting-A.pcm", "meeting-B.pcm"}) {
        const QString audio = dir + QLatin1Char('/') + QLatin1String(name);
        writeFile(audio, QByteArray(64, '\1'));
        writeFile(Buffer::sideFileURL(audio), Buffer::SpillMetadata::fresh(at("2026-03-01T00:00:00Z")).encode());
    }
    const auto found =
        Buffer::scanOrphanedSpills(dir, {dir + QStringLiteral("/./meeting-B.pcm")}, now, Buffer::defaultRetentionSeconds);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(found[0].audioURL.endsWith(QStringLiteral("/meeting-A.pcm")));
    EXPECT_TRUE(found[1].audioURL.endsWith(QStringLiteral("/meeting-C.pcm")));
    EXPECT_TRUE(found[0].metadata.has_value());
    EXPECT_TRUE(Buffer::scanOrphanedSpills(dir + QStringLiteral("/missing"), {}, now, 1).empty());
}

TEST_F(SpillTest, ScanKeepsASpillWhoseSideFileCannotBeReadAndSaysWhy) {
    const QDateTime now = at("2026-03-02T00:00:00Z");
    const QString audio = dir + QStringLiteral("/meeting-Z.pcm");
    writeFile(audio, QByteArray(3201, '\1'));  // a truncated spill: the odd byte is no sample
    writeFile(Buffer::sideFileURL(audio), R"({"version":"two","startedAt":"2020-01-01T00:00:00Z"})");
    setModified(audio, now.addSecs(-60));
    test::LogCapture capture;
    const auto found = Buffer::scanOrphanedSpills(dir, {}, now, Buffer::defaultRetentionSeconds);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].metadata.has_value());
    EXPECT_EQ(found[0].byteCount, 3201);
    EXPECT_TRUE(QFileInfo::exists(audio));
    EXPECT_TRUE(QFileInfo::exists(Buffer::sideFileURL(audio)));
    EXPECT_TRUE(capture.contains(QStringLiteral("side file of meeting-Z.pcm unreadable (\"version\" is not an integer)")));

    test::LogCapture readCapture;
    Buffer recovered(Buffer::Recovering{audio});
    EXPECT_EQ(recovered.totalBytesWritten(), 3201);
    EXPECT_EQ(recovered.readChunk({0, 2000}, true).size(), 1600u);
    EXPECT_EQ(recovered.readErrorCount(), 0);
    EXPECT_TRUE(readCapture.contains(QStringLiteral("attached for recovery: meeting-Z.pcm (3201 bytes)")));
}

TEST_F(SpillTest, RecoveredBufferDropsAppends) {
    const QString audio = dir + QStringLiteral("/meeting-R.pcm");
    writeFile(audio, QByteArray(640, '\0'));
    Buffer recovered(Buffer::Recovering{audio});
    test::appendSamples(recovered, test::constantSamples(10, 5));
    recovered.synchronize();
    EXPECT_TRUE(recovered.writeFailed());
    EXPECT_EQ(QFileInfo(audio).size(), 640);
}

TEST_F(SpillTest, Discards) {
    auto make = [this](const QString& name) {
        const QString audio = dir + QLatin1Char('/') + name;
        writeFile(audio, QByteArray(64, '\1'));
        writeFile(Buffer::sideFileURL(audio), started.encode());
        return audio;
    };
    const QString a = make(QStringLiteral("meeting-A.pcm"));
    make(QStringLiteral("meeting-B.pcm"));
    make(QStringLiteral("meeting-C.pcm"));
    {
        test::LogCapture capture;
        Buffer::discard({a, std::nullopt, 64});
        EXPECT_FALSE(QFileInfo::exists(a));
        EXPECT_FALSE(QFileInfo::exists(Buffer::sideFileURL(a)));
        Buffer::discard({a, std::nullopt, 64});  // already gone: logs the discard, nothing else
        EXPECT_EQ(countLines(capture, QStringLiteral("🎙 MeetingAudioBuffer: discarded recovered spill on user request")), 2);
    }
    test::LogCapture capture;
    // Protection goes by file name, also through another folder's path.
    const qint64 removed = Buffer::discardAll(dir, {QStringLiteral("/elsewhere/meeting-B.pcm")});
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/meeting-B.pcm")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/meeting-C.pcm")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/meeting-C.json")));
    EXPECT_TRUE(capture.contains(QStringLiteral("🎙 MeetingAudioBuffer: discarded 1 recovered spill(s) on user request")));
    EXPECT_EQ(Buffer::discardAll(dir + QStringLiteral("/missing"), {}), 0);
}

// Runs only inside the child process of the crash test below: records, then dies at once.
TEST(SpillCrashChild, RecordsAndIsKilled) {
    const QString dir = qEnvironmentVariable("MB_SPILL_CRASH_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "helper of SpillRecovery.FindsTheSpillOfAKilledSession; runs only as its child";
    auto* buffer = new Buffer(dir, Buffer::SpillMetadata::fresh(QDateTime::currentDateTimeUtc()));
    test::appendSamples(*buffer, test::constantSamples(16000, 1234));
    buffer->synchronize();
    buffer->updateMetadata(QStringLiteral("de"), QStringLiteral("notes"));
    test::appendSamples(*buffer, test::constantSamples(160, 1234));
    ::raise(SIGKILL);
}

TEST(SpillRecovery, FindsTheSpillOfAKilledSession) {
    const QString dir = test::freshFolder(QStringLiteral("crash"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MB_SPILL_CRASH_DIR"), dir);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SpillCrashChild.*")});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);

    const auto found = Buffer::scanOrphanedSpills(dir, {}, QDateTime::currentDateTimeUtc(), Buffer::defaultRetentionSeconds);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].metadata.has_value());
    EXPECT_EQ(found[0].metadata->language, QStringLiteral("de"));
    EXPECT_EQ(found[0].metadata->formatID, QStringLiteral("notes"));
    EXPECT_GE(found[0].byteCount, 32000);  // what was synchronised before the kill

    Buffer recovered(Buffer::Recovering{found[0].audioURL});
    const auto samples = recovered.readChunk({0, 16000}, true);
    ASSERT_EQ(samples.size(), 16000u);
    EXPECT_EQ(samples.front(), 1234 / 32768.0f);
    EXPECT_EQ(samples.back(), 1234 / 32768.0f);
}
