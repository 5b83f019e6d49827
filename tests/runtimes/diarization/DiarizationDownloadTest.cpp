#include "DiarizationTestSupport.h"

#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "runtimes/diarization/DiarizationError.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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

// A hub whose branch names `commit`, that lists the model with the given size and digest
// and delivers `served` (whatever the listing says, like a compromised or corrupted transfer
// the checks must catch).
struct FakeHub {
    explicit FakeHub(QByteArray s, qint64 size = -1, QString sha = {})
        : served(std::move(s)), listedSize(size), listedSha(std::move(sha)) {}
    QByteArray served;
    qint64 listedSize = -1;
    QString listedSha;
    QString commit = QStringLiteral("1111111111111111111111111111111111111111");
    int lists = 0, fetches = 0;
    QStringList resolved;
    QString listedRevision, fetchedRevision;

    CpuDiarizationToolkit::Hub hub() {
        CpuDiarizationToolkit::Hub h;
        h.resolve = [this](const QString& revision) {
            resolved << revision;
            return commit;
        };
        h.list = [this](const QString& revision) {
            ++lists;
            listedRevision = revision;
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
    // A first download's record of the model's digest with that revision and size.
    void writeRecord(const QString& revision, const QJsonValue& size) const {
        const QJsonObject record{{"repository", CpuDiarizationToolkit::repository()},
                                 {"file", CpuDiarizationToolkit::fileName()},
                                 {"revision", revision},
                                 {"size", size},
                                 {"sha256", pin_.sha256}};
        writeFile(folder_ + QLatin1Char('/') + CpuDiarizationToolkit::recordFileName(), QJsonDocument(record).toJson());
    }

    QString folder_;
    QByteArray model_;
    DiarizationModelPin pin_;
};

TEST_F(DiarizationDownload, PinnedDownloadIsFetchedOnceAndLoads) {
    FakeHub fake(model_);
    CpuDiarizationToolkit toolkit(fake.hub(), pin_);
    EXPECT_FALSE(toolkit.modelFilesPresent(folder_));
    EXPECT_EQ(toolkit.downloadModel(folder_), modelFile());
    EXPECT_EQ(fake.fetches, 1);
    EXPECT_EQ(fake.lists, 0);
    EXPECT_EQ(fake.fetchedRevision, pin_.revision);
    EXPECT_TRUE(toolkit.modelFilesPresent(folder_));
    // There with its pinned size: not fetched again.
    toolkit.downloadModel(folder_);
    EXPECT_EQ(fake.fetches, 1);
    EXPECT_EQ(toolkit.loadDiarizer(folder_, 1)->speakerCount(), 8);
}

// Without a pin in the program the first download takes the commit the branch names and the
// hub's listed size and digest at it, records them beside the file, and later checks hold
// the file to that record.
TEST_F(DiarizationDownload, FirstDownloadRecordsWhatLaterChecksHoldTo) {
    FakeHub fake(model_, model_.size(), hexDigest(model_));
    CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
    EXPECT_FALSE(toolkit.pinFor(folder_));
    toolkit.downloadModel(folder_);
    EXPECT_EQ(fake.resolved, QStringList{CpuDiarizationToolkit::listingRevision()});
    EXPECT_EQ(fake.lists, 1);
    EXPECT_EQ(fake.listedRevision, fake.commit);
    EXPECT_EQ(fake.fetchedRevision, fake.commit);
    const auto recorded = toolkit.pinFor(folder_);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->revision, fake.commit);
    EXPECT_EQ(recorded->size, model_.size());
    EXPECT_EQ(recorded->sha256, hexDigest(model_));
    EXPECT_TRUE(toolkit.modelFilesPresent(folder_));
}

// A later download fetches the recorded commit, wherever the branch has moved since; a record
// that names the branch (older releases wrote those) is fetched at the branch's commit of now
// and names that commit afterwards.
TEST_F(DiarizationDownload, LaterDownloadsFetchTheRecordedCommit) {
    const QString recordedCommit = QStringLiteral("2222222222222222222222222222222222222222");
    const struct {
        const char* name;
        QString recordedRevision;
        QStringList resolved;
        QString fetched;
    } cases[] = {
        {"a commit", recordedCommit, {}, recordedCommit},
        {"the branch", QStringLiteral("main"), {QStringLiteral("main")}, QStringLiteral("1111111111111111111111111111111111111111")},
    };
    for (const auto& c : cases) {
        QDir(folder_).removeRecursively();
        FakeHub fake(model_, model_.size() + 1, QString(64, QLatin1Char('e')));  // what the branch holds now
        CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
        writeRecord(c.recordedRevision, double(model_.size()));
        toolkit.downloadModel(folder_);
        EXPECT_EQ(fake.resolved, c.resolved) << c.name;
        EXPECT_EQ(fake.lists, 0) << c.name;
        EXPECT_EQ(fake.fetchedRevision, c.fetched) << c.name;
        const auto recorded = toolkit.pinFor(folder_);
        ASSERT_TRUE(recorded) << c.name;
        EXPECT_EQ(*recorded, (DiarizationModelPin{c.fetched, model_.size(), pin_.sha256})) << c.name;
    }
}

// A record is read back only with a size that is a whole byte count; a record written before
// revisions were commits (it names the branch) still reads.
TEST_F(DiarizationDownload, RecordsAreReadOnlyWithASoundSize) {
    const struct {
        const char* name;
        const char* revision;
        QJsonValue size;
        bool reads;
    } cases[] = {
        {"a commit", "0123456789abcdef0123456789abcdef01234567", 106907552.0, true},
        {"the branch of older records", "main", 106907552.0, true},
        {"2^53 bytes", "main", 9007199254740992.0, true},
        {"past 2^53", "main", 9007199254740994.0, false},
        {"1e19 bytes", "main", 1e19, false},
        {"1e300 bytes", "main", 1e300, false},
        {"negative", "main", -1e19, false},
        {"fractional", "main", 2.5, false},
        {"as text", "main", "106907552", false},
    };
    FakeHub fake(model_);
    CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
    for (const auto& c : cases) {
        writeRecord(QString::fromLatin1(c.revision), c.size);
        const auto pin = toolkit.pinFor(folder_);
        EXPECT_EQ(pin.has_value(), c.reads) << c.name;
        if (pin && c.reads) EXPECT_EQ(pin->size, qint64(c.size.toDouble())) << c.name;
    }
}

TEST_F(DiarizationDownload, AListingWithoutDigestFetchesNothing) {
    FakeHub fake(model_, model_.size());
    CpuDiarizationToolkit toolkit(fake.hub(), DiarizationModelPin{});
    EXPECT_THROW(toolkit.downloadModel(folder_), HubError);
    EXPECT_EQ(fake.fetches, 0);
}

}  // namespace
}  // namespace mb
