#include "DiarizationTestSupport.h"

#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"
#include "runtimes/diarization/NemotronBundleIntegrity.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace mb {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString hexDigest(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A hub that lists the model with the given size and digest and delivers `served` (whatever
// the listing says, like a compromised or corrupted transfer the checks must catch).
struct FakeHub {
    explicit FakeHub(QByteArray s, qint64 size = -1, QString sha = {})
        : served(std::move(s)), listedSize(size), listedSha(std::move(sha)) {}
    QByteArray served;
    qint64 listedSize = -1;
    QString listedSha;
    int lists = 0, fetches = 0;
    QString fetchedRevision;

    CpuDiarizationToolkit::Hub hub() {
        CpuDiarizationToolkit::Hub h;
        h.list = [this](const QString&) {
            ++lists;
            return QList<HubFile>{{QStringLiteral("README.md"), 10, QString()},
                                  {CpuDiarizationToolkit::fileName(), listedSize, listedSha}};
        };
        h.fetch = [this](const QString& revision, const HubFile& file, const QString& folder,
                         const std::function<void(double)>& progress) {
            ++fetches;
            fetchedRevision = revision;
            writeFile(folder + QLatin1Char('/') + file.path, served);
            if (progress) progress(1.0);
        };
        return h;
    }
};

class DiarizationDownload : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = test::testHome() + QStringLiteral("/diar-model");
        QDir(folder_).removeRecursively();
        model_ = readAll(QString::fromStdString(test::tinyDiarizationModel()));
        ASSERT_FALSE(model_.isEmpty());
        pin_ = {QStringLiteral("0123456789abcdef0123456789abcdef01234567"), model_.size(), hexDigest(model_)};
    }

    QString modelFile() const { return folder_ + QLatin1Char('/') + CpuDiarizationToolkit::fileName(); }

    QString folder_;
    QByteArray model_;
    DiarizationModelPin pin_;
};

TEST_F(DiarizationDownload, PinnedDownloadIsCheckedAndLoads) {
    FakeHub fake(model_);
    CpuDiarizationToolkit toolkit(fake.hub(), pin_);
    EXPECT_FALSE(toolkit.modelFilesPresent(folder_));
    EXPECT_EQ(toolkit.downloadModel(folder_), modelFile());
    EXPECT_EQ(fake.fetches, 1);
    EXPECT_EQ(fake.lists, 0);
    EXPECT_EQ(fake.fetchedRevision, pin_.revision);
    EXPECT_TRUE(toolkit.modelFilesPresent(folder_));
    // Present and intact: checked, not fetched again.
    toolkit.downloadModel(folder_);
    EXPECT_EQ(fake.fetches, 1);
    EXPECT_EQ(toolkit.loadDiarizer(folder_, 1)->speakerCount(), 8);
}

// Whatever is wrong with the folder, the check rejects it, the folder is deleted and the
// download fails with integrityMismatch.
TEST_F(DiarizationDownload, DamagedFilesAreRejectedAndDeleted) {
    QByteArray flipped = model_;
    flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 1);
    struct Case {
        const char* name;
        QByteArray present;    // the file already there (empty: none)
        QByteArray served;     // what the hub delivers
        QString extra;         // an unexpected file in the folder
        bool fetches;
    };
    const Case cases[] = {
        {"one byte changed on disk", flipped, model_, {}, false},
        {"wrong bytes delivered", {}, flipped, {}, true},
        {"wrong size delivered", {}, model_.left(model_.size() - 1), {}, true},
        {"stale file of another size replaced by wrong bytes", model_.left(100), flipped, {}, true},
        {"unexpected file beside an intact model", model_, model_, QStringLiteral("sub/model.mil"), false},
        {"model file at another place", {}, model_, QStringLiteral("copy/") + CpuDiarizationToolkit::fileName(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder_).removeRecursively();
        if (!c.present.isEmpty()) writeFile(modelFile(), c.present);
        if (!c.extra.isEmpty()) writeFile(folder_ + QLatin1Char('/') + c.extra, "x");
        FakeHub fake(c.served);
        CpuDiarizationToolkit toolkit(fake.hub(), pin_);
        test::LogCapture log;
        try {
            toolkit.downloadModel(folder_);
            ADD_FAILURE() << "accepted";
        } catch (const DiarizationError& e) {
            EXPECT_EQ(e.kind(), DiarizationError::Kind::integrityMismatch);
        }
        EXPECT_EQ(fake.fetches, c.fetches ? 1 : 0);
        EXPECT_FALSE(QDir(folder_).exists());
        EXPECT_TRUE(log.contains(QStringLiteral("removed the rejected Nemotron 3 Diarization download")));
    }
}

TEST_F(DiarizationDownload, IgnoredNamesPassAndMissingFilesFail) {
    writeFile(modelFile(), model_);
    for (const QString& name : NemotronBundleIntegrity::ignoredNames()) writeFile(folder_ + "/deep/" + name, "x");
    QDir().mkpath(folder_ + "/empty");
    const auto pinned = NemotronBundleIntegrity::pinnedFiles(pin_.sha256);
    EXPECT_NO_THROW(NemotronBundleIntegrity::verify(folder_, pinned));
    EXPECT_EQ(NemotronBundleIntegrity::filePaths(folder_).size(), 1 + NemotronBundleIntegrity::ignoredNames().size());

    test::LogCapture log;
    EXPECT_THROW(NemotronBundleIntegrity::verify(folder_ + "/missing", pinned), DiarizationError);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot read ") + CpuDiarizationToolkit::fileName()));
    // A symbolic link is a file of the folder like any other: unpinned, it is refused.
    ASSERT_TRUE(QFile::link(modelFile(), folder_ + QStringLiteral("/link")));
    EXPECT_THROW(NemotronBundleIntegrity::verify(folder_, pinned), DiarizationError);
    EXPECT_TRUE(log.contains(QStringLiteral("link is not in the pinned file list")));
    QFile::remove(folder_ + QStringLiteral("/link"));
    auto upper = pinned;
    upper[CpuDiarizationToolkit::fileName()] = pin_.sha256.toUpper();
    EXPECT_THROW(NemotronBundleIntegrity::verify(folder_, upper), DiarizationError);
    EXPECT_TRUE(log.contains(QStringLiteral("has SHA-256 ") + pin_.sha256));
}

// Without a pin in the program the first download takes the hub's listed size and digest,
// records them beside the file, and later checks hold the file to that record.
TEST_F(DiarizationDownload, FirstDownloadRecordsWhatLaterChecksHoldTo) {
    FakeHub fake(model_, model_.size(), hexDigest(model_));
    CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
    EXPECT_FALSE(toolkit.pinFor(folder_));
    toolkit.downloadModel(folder_);
    EXPECT_EQ(fake.lists, 1);
    EXPECT_EQ(fake.fetchedRevision, CpuDiarizationToolkit::listingRevision());
    const auto recorded = toolkit.pinFor(folder_);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->size, model_.size());
    EXPECT_EQ(recorded->sha256, hexDigest(model_));
    EXPECT_TRUE(toolkit.modelFilesPresent(folder_));

    // The hub now serves other bytes of the same size: the recorded digest rejects them.
    QByteArray other = model_;
    other[10] = char(other[10] ^ 0x40);
    writeFile(modelFile(), other);
    EXPECT_THROW(toolkit.downloadModel(folder_), DiarizationError);
    EXPECT_FALSE(QDir(folder_).exists());
}

TEST_F(DiarizationDownload, AListingWithoutDigestFetchesNothing) {
    FakeHub fake(model_, model_.size());
    CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
    EXPECT_THROW(toolkit.downloadModel(folder_), HubError);
    EXPECT_EQ(fake.fetches, 0);
}

TEST(DiarizationRejectedDownload, RemovalNeverFollowsALinkOutOfTheModelsFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString elsewhere = root.path() + "/elsewhere";
    writeFile(elsewhere + "/keep.bin", "mine");
    // The folder itself a link, and a link inside a real folder.
    const QString linked = root.path() + "/linked";
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    NemotronBundleIntegrity::removeRejectedDownload(linked);
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(readAll(elsewhere + "/keep.bin"), "mine");

    const QString real = root.path() + "/real";
    writeFile(real + "/model.gguf", "bad");
    ASSERT_TRUE(QFile::link(elsewhere, real + "/inner"));
    NemotronBundleIntegrity::removeRejectedDownload(real);
    EXPECT_FALSE(QFileInfo::exists(real));
    EXPECT_EQ(readAll(elsewhere + "/keep.bin"), "mine");
}

}  // namespace
}  // namespace mb
