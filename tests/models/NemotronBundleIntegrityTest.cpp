// The diarization model folder's check over real folders: what passes, what is refused and
// with which log line, and the removal of a refused folder.
#include "models/NemotronBundleIntegrity.h"

#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace mb;
using namespace mb::test;

namespace {

const QString model = CpuDiarizationToolkit::fileName();
const QByteArray bytes = QByteArrayLiteral("GGUF diarization weights");

QString digestOf(const QByteArray& b) {
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}

void put(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(writeFile(path, content)) << path.toStdString();
}

// Whether the check passes; the log line it wrote when it did not.
struct Outcome {
    bool passed = false;
    QString line;
};

Outcome check(const QString& folder, const QMap<QString, QString>& pinned) {
    LogCapture log;
    try {
        NemotronBundleIntegrity::verify(folder, pinned);
        return {true, {}};
    } catch (const DiarizationError& e) {
        EXPECT_EQ(e.kind(), DiarizationError::Kind::integrityMismatch);
        const auto entries = log.entries(QStringLiteral("model"));
        EXPECT_EQ(entries.size(), 1);
        if (entries.isEmpty()) return {false, {}};
        EXPECT_EQ(entries.first().level, LogLevel::error);
        return {false, entries.first().message};
    }
}

TEST(NemotronBundleIntegrity, FoldersPassOnlyWithExactlyThePinnedBytes) {
    const QString good = digestOf(bytes);
    QByteArray changed = bytes;
    changed[3] = char(changed[3] ^ 1);
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> arrange;
        QString pinnedDigest;
        bool passes;
        QString line;  // the start of the log line when refused
    };
    const QString top = QStringLiteral("/") + model;
    const Case cases[] = {
        {"missing folder", [](const QString& f) { QDir(f).removeRecursively(); }, good, false,
         "NemotronBundleIntegrity: cannot read " + model + ": "},
        {"empty folder", [](const QString&) {}, good, false, "NemotronBundleIntegrity: cannot read " + model + ": "},
        {"the model alone", [&](const QString& f) { put(f + top, bytes); }, good, true, {}},
        {"ignored names anywhere and empty subfolders",
         [&](const QString& f) {
             put(f + top, bytes);
             for (const QString& name : NemotronBundleIntegrity::ignoredNames()) {
                 put(f + "/" + name, "x");
                 put(f + "/deep/er/" + name, "x");
             }
             QDir().mkpath(f + "/empty/too");
         },
         good, true, {}},
        {"the model one folder down", [&](const QString& f) { put(f + "/copy" + top, bytes); }, good, false,
         "NemotronBundleIntegrity: copy/" + model + " is not in the pinned file list"},
        {"a stray link beside the model",
         [&](const QString& f) {
             put(f + top, bytes);
             ASSERT_TRUE(QFile::link(f + top, f + "/extra.gguf"));
         },
         good, false, "NemotronBundleIntegrity: extra.gguf is not in the pinned file list"},
        // A link at the pinned path would otherwise be read through to the good bytes elsewhere.
        {"a link in the model's place",
         [&](const QString& f) {
             put(f + "/../elsewhere.gguf", bytes);
             ASSERT_TRUE(QFile::link(f + "/../elsewhere.gguf", f + top));
         },
         good, false, "NemotronBundleIntegrity: cannot read " + model + ": "},
        {"one byte changed", [&](const QString& f) { put(f + top, changed); }, good, false,
         "NemotronBundleIntegrity: " + model + " has SHA-256 " + digestOf(changed) + ", expected " + good},
        {"an upper-case pinned digest", [&](const QString& f) { put(f + top, bytes); }, good.toUpper(), false,
         "NemotronBundleIntegrity: " + model + " has SHA-256 " + good + ", expected " + good.toUpper()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString folder = root.path() + "/nemotron";
        QDir().mkpath(folder);
        c.arrange(folder);
        const QStringList before = NemotronBundleIntegrity::filePaths(folder);
        const Outcome o = check(folder, NemotronBundleIntegrity::pinnedFiles(c.pinnedDigest));
        EXPECT_EQ(o.passed, c.passes);
        if (!c.passes) EXPECT_TRUE(o.line.startsWith(c.line)) << o.line.toStdString();
        EXPECT_EQ(NemotronBundleIntegrity::filePaths(folder), before) << "the check changed the folder";
    }
}

TEST(NemotronBundleIntegrity, ListingIsSortedAndKeepsLinksButNoFolders) {
    QTemporaryDir root;
    put(root.path() + "/b/z.bin", "z");
    put(root.path() + "/a.bin", "a");
    QDir().mkpath(root.path() + "/c/empty");
    ASSERT_TRUE(QFile::link(root.path() + "/c", root.path() + "/dirlink"));
    ASSERT_TRUE(QFile::link(root.path() + "/gone", root.path() + "/dangling"));
    EXPECT_EQ(NemotronBundleIntegrity::filePaths(root.path()),
              (QStringList{"a.bin", "b/z.bin", "dangling", "dirlink"}));
    EXPECT_TRUE(NemotronBundleIntegrity::filePaths(root.path() + "/missing").isEmpty());
}

TEST(NemotronBundleIntegrity, DigestReadsWholeFilesBeyondOneChunk) {
    QTemporaryDir root;
    QByteArray big(3 * 1024 * 1024 + 17, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 131 + 7);
    put(root.path() + "/big.bin", big);
    EXPECT_EQ(NemotronBundleIntegrity::sha256Hex(root.path() + "/big.bin"), digestOf(big));
    EXPECT_THROW(NemotronBundleIntegrity::sha256Hex(root.path() + "/none.bin"), std::runtime_error);
}

TEST(NemotronBundleIntegrity, AnUnchangedModelIsReadOncePerRunAndAChangedOneAgain) {
    QTemporaryDir root;
    const QString folder = root.path() + "/nemotron";
    const QString path = folder + "/" + model;
    put(path, bytes);
    const auto pinned = NemotronBundleIntegrity::pinnedFiles(digestOf(bytes));
    const int before = NemotronBundleIntegrity::filesHashed();
    EXPECT_TRUE(check(folder, pinned).passed);
    EXPECT_TRUE(check(folder, pinned).passed);  // the check after the preparation
    EXPECT_EQ(NemotronBundleIntegrity::filesHashed() - before, 1);

    // One byte changed in place, same size, the modification time set back: read anew, refused.
    const QDateTime modified = QFileInfo(path).lastModified();
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        QByteArray changed = bytes;
        changed[3] = char(changed[3] ^ 1);
        ASSERT_EQ(f.write(changed), changed.size());
        f.close();
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    EXPECT_FALSE(check(folder, pinned).passed);
    EXPECT_EQ(NemotronBundleIntegrity::filesHashed() - before, 2);

    // The good bytes renamed into its place: read anew, passes.
    put(root.path() + "/good.gguf", bytes);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(root.path() + "/good.gguf", path));
    EXPECT_TRUE(check(folder, pinned).passed);
    EXPECT_EQ(NemotronBundleIntegrity::filesHashed() - before, 3);
}

TEST(NemotronBundleIntegrity, RemovalTakesTheFolderButNeverWhatALinkPointsAt) {
    QTemporaryDir root;
    const QString elsewhere = root.path() + "/elsewhere";
    put(elsewhere + "/keep.bin", "mine");

    const QString linked = root.path() + "/linked";
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    NemotronBundleIntegrity::removeRejectedDownload(linked);
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(readFile(elsewhere + "/keep.bin"), "mine");

    const QString real = root.path() + "/real";
    put(real + "/" + model, "bad");
    ASSERT_TRUE(QFile::link(elsewhere, real + "/inner"));
    LogCapture log;
    NemotronBundleIntegrity::removeRejectedDownload(real);
    EXPECT_FALSE(QFileInfo::exists(real));
    EXPECT_EQ(readFile(elsewhere + "/keep.bin"), "mine");
    EXPECT_TRUE(log.contains("NemotronBundleIntegrity: removed the rejected Nemotron 3 Diarization download"));
}

// The record of the first download outlives the bytes that failed it, so that the next
// download is held to the same bytes; a link in the record's place is no record.
TEST(NemotronBundleIntegrity, RemovalKeepsTheDownloadRecord) {
    QTemporaryDir root;
    const QString record = CpuDiarizationToolkit::recordFileName();
    const QString elsewhere = root.path() + "/elsewhere.json";
    put(elsewhere, "theirs");
    const struct {
        const char* name;
        bool recordIsLink;
        QStringList left;
    } cases[] = {
        {"a record", false, {record}},
        {"a link named as the record", true, {}},
    };
    for (const auto& c : cases) {
        const QString folder = root.path() + "/nemotron";
        put(folder + "/" + model, "bad");
        put(folder + "/." + model + ".partial", "part");
        put(folder + "/sub/notes.txt", "x");
        if (c.recordIsLink) ASSERT_TRUE(QFile::link(elsewhere, folder + "/" + record));
        else put(folder + "/" + record, "{}");
        LogCapture log;
        NemotronBundleIntegrity::removeRejectedDownload(folder);
        EXPECT_EQ(QFileInfo::exists(folder) ? NemotronBundleIntegrity::filePaths(folder) : QStringList(), c.left) << c.name;
        if (!c.recordIsLink) EXPECT_EQ(readFile(folder + "/" + record), "{}") << c.name;
        EXPECT_EQ(readFile(elsewhere), "theirs") << c.name;
        EXPECT_TRUE(log.contains("NemotronBundleIntegrity: removed the rejected Nemotron 3 Diarization download")) << c.name;
        QDir(folder).removeRecursively();
    }
}

TEST(NemotronBundleIntegrity, AFailedRemovalIsLoggedAndLeavesTheFolder) {
    QTemporaryDir root;
    const QString folder = root.path() + "/nemotron";
    put(folder + "/" + model, "bad");
    ModelFileManager files = ModelFileManager::standard();
    files.removeItem = [](const QString&) { return std::optional<QString>(QStringLiteral("Device or resource busy")); };
    LogCapture log;
    NemotronBundleIntegrity::removeRejectedDownload(folder, files);
    EXPECT_TRUE(QFileInfo::exists(folder + "/" + model));
    EXPECT_TRUE(log.contains("NemotronBundleIntegrity: removing the rejected download failed: Device or resource busy"));
}

}  // namespace
