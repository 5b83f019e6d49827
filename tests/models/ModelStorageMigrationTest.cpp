#include "models/ModelStorageMigration.h"

#include "platform/defaults/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace mb;

namespace {

const QString flagKey = QString::fromLatin1(ModelStorageMigration::doneFlagKey);

void writeModelFile(const QString& path, const QByteArray& content = "model bytes") {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Documents/huggingface/models and a new models folder inside one temporary folder.
class Migration : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString documents = root.path() + "/Documents";
    QString legacy = documents + "/huggingface/models";
    QString newModels = root.path() + "/base/models";
    InMemoryUserDefaults defaults;
    ModelFileManager files = ModelFileManager::standard();

    ModelStorageMigrationResult run() { return ModelStorageMigration::runIfNeeded(files, legacy, newModels, defaults); }
    std::optional<bool> flag() const { return defaults.boolValue(flagKey); }
};

// While it lives, the calling thread reads under the file permissions even as root (its
// power to pass them is lowered), so a file without read permission cannot be opened.
class PermissionsApply {
public:
    PermissionsApply() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        lowered_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~PermissionsApply() {
        if (lowered_) ::syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool lowered_ = false;
};

void setMode(const QString& path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0); }

}  // namespace

TEST_F(Migration, NoLegacyFolderOnlySetsTheFlag) {
    mb::test::LogCapture log;
    const auto result = run();
    EXPECT_TRUE(result.migrated.isEmpty());
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_EQ(flag(), true);
    EXPECT_TRUE(log.entries("model").isEmpty());
}

TEST_F(Migration, HiddenFilesAloneCountAsEmpty) {
    writeModelFile(legacy + "/.directory");
    run();
    EXPECT_EQ(flag(), true);
    EXPECT_TRUE(QFileInfo::exists(legacy + "/.directory"));
}

TEST_F(Migration, MovesAModelAndTidiesUpOnTheNextStart) {
    defaults.setBool(flagKey, true);  // a set flag never skips the work
    writeModelFile(legacy + "/mlx-community/Qwen3-4B-4bit/config.json", "{}");
    writeModelFile(legacy + "/mlx-community/Qwen3-4B-4bit/model.safetensors", "weights");

    auto result = run();
    EXPECT_EQ(result.migrated, QStringList{"mlx-community/Qwen3-4B-4bit"});
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_EQ(readFile(newModels + "/mlx-community/Qwen3-4B-4bit/model.safetensors"), "weights");
    EXPECT_TRUE(QFileInfo(legacy + "/mlx-community").isDir());  // the emptied organisation folder stays
    EXPECT_EQ(flag(), false);

    mb::test::LogCapture log;
    result = run();
    EXPECT_TRUE(result.migrated.isEmpty());
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_TRUE(log.contains("deleted broken legacy model mlx-community — valid copy already at new location"));
    EXPECT_FALSE(QFileInfo::exists(documents + "/huggingface"));
    EXPECT_TRUE(QFileInfo(documents).isDir());
    EXPECT_EQ(flag(), true);
}

TEST_F(Migration, ACompleteCopyAtTheDestinationWins) {
    writeModelFile(legacy + "/org/model/weights.bin", "legacy");
    writeModelFile(newModels + "/org/model/weights.bin", "newer!");  // same size: the destination holds it all
    writeModelFile(newModels + "/org/model/extra.json", "{}");
    const auto result = run();
    EXPECT_EQ(result.migrated, QStringList{"org/model"});
    EXPECT_FALSE(QFileInfo::exists(legacy + "/org/model"));
    EXPECT_EQ(readFile(newModels + "/org/model/weights.bin"), "newer!");
}

TEST_F(Migration, APartialCopyAtTheDestinationIsCompletedBeforeTheLegacyCopyGoes) {
    writeModelFile(legacy + "/org/model/config.json", "{}");
    writeModelFile(legacy + "/org/model/shards/model-2.safetensors", "shard two");
    writeModelFile(newModels + "/org/model/config.json", "{}");
    const auto result = run();
    EXPECT_EQ(result.migrated, QStringList{"org/model"});
    EXPECT_EQ(readFile(newModels + "/org/model/shards/model-2.safetensors"), "shard two");
    EXPECT_FALSE(QFileInfo::exists(legacy + "/org/model"));
}

TEST_F(Migration, ADifferingCopyAtTheDestinationKeepsTheLegacyCopy) {
    writeModelFile(legacy + "/org/model/model.safetensors", "complete weights");
    writeModelFile(newModels + "/org/model/model.safetensors", "cut");
    mb::test::LogCapture log;
    const auto result = run();
    EXPECT_TRUE(result.migrated.isEmpty());
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_EQ(readFile(legacy + "/org/model/model.safetensors"), "complete weights");
    EXPECT_EQ(readFile(newModels + "/org/model/model.safetensors"), "cut");
    EXPECT_TRUE(log.contains("ModelStorageMigration: failed to migrate org/model"));
    EXPECT_EQ(flag(), false);
}

TEST_F(Migration, BrokenFoldersAreDeletedAndReportedForRedownload) {
    QDir().mkpath(legacy + "/org/empty");
    writeModelFile(legacy + "/org/hidden-only/.gitattributes");
    QDir().mkpath(legacy + "/tree/a");
    QDir().mkpath(legacy + "/tree/b");
    const auto result = run();
    EXPECT_EQ(QSet<QString>(result.needsRedownload.begin(), result.needsRedownload.end()),
              (QSet<QString>{"org/empty", "org/hidden-only", "tree/a", "tree/b"}));
    EXPECT_TRUE(result.migrated.isEmpty());
    // The emptied parents stay until the next start finds them.
    EXPECT_EQ(QDir(legacy).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"org", "tree"}));
    EXPECT_EQ(flag(), false);
}

TEST_F(Migration, DeletingABrokenFolderNeverFollowsALink) {
    const QString outside = root.path() + "/precious/weights.bin";
    writeModelFile(outside, "keep me");
    QDir().mkpath(legacy + "/org/linked");
    ASSERT_TRUE(QFile::link(outside, legacy + "/org/linked/weights.bin"));
    QDir().mkpath(legacy + "/org/dirlink");
    ASSERT_TRUE(QFile::link(root.path() + "/precious", legacy + "/org/dirlink/sub"));
    const auto result = run();
    EXPECT_EQ(result.needsRedownload.size(), 2);
    EXPECT_EQ(readFile(outside), "keep me");
}

TEST_F(Migration, FailuresAreLoggedAndLeaveTheFlagFalse) {
    writeModelFile(legacy + "/org/good/model.bin");
    QDir().mkpath(legacy + "/org/broken");
    files.removeItem = [](const QString&) -> std::optional<QString> { return QStringLiteral("Operation not permitted"); };
    files.moveItem = [](const QString&, const QString&) -> std::optional<QString> { return QStringLiteral("Read-only file system"); };
    mb::test::LogCapture log;
    const auto result = run();
    EXPECT_TRUE(result.migrated.isEmpty());
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_TRUE(log.contains("ModelStorageMigration: failed to delete broken legacy model org/broken"));
    EXPECT_TRUE(log.contains("ModelStorageMigration: failed to migrate org/good"));
    EXPECT_TRUE(QFileInfo::exists(legacy + "/org/good/model.bin"));
    EXPECT_EQ(flag(), false);
}

TEST_F(Migration, ANewModelsFolderThatCannotBeCreatedStopsThePass) {
    defaults.setBool(flagKey, true);
    writeModelFile(legacy + "/org/model/model.bin");
    writeModelFile(root.path() + "/base", "a file where the folder should be");
    mb::test::LogCapture log;
    const auto result = run();
    EXPECT_TRUE(result.migrated.isEmpty());
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_TRUE(log.contains("ModelStorageMigration: failed to create new models dir at " + newModels));
    EXPECT_TRUE(QFileInfo::exists(legacy + "/org/model/model.bin"));
    EXPECT_EQ(flag(), true);
}

TEST_F(Migration, LooseFilesInTheLegacyFolderNeverTakeItWhole) {
    writeModelFile(legacy + "/README.txt", "notes");
    writeModelFile(legacy + "/org/model/model.bin");
    const auto result = run();
    EXPECT_EQ(result.migrated, QStringList{"org/model"});
    EXPECT_EQ(readFile(legacy + "/README.txt"), "notes");
    EXPECT_TRUE(QFileInfo(newModels).isDir());
    EXPECT_FALSE(QFileInfo::exists(newModels + "/README.txt"));
    EXPECT_EQ(flag(), false);
}

// A file that cannot be read is no sign of a broken copy: it may be the user's only one.
// Such folders are moved as they are; where a copy already waits, the legacy one stays.
TEST_F(Migration, WhatCannotBeReadIsMovedOrKeptNeverDeleted) {
    writeModelFile(legacy + "/org/partly/config.json", "{}");
    writeModelFile(legacy + "/org/partly/model.safetensors", "weights");
    writeModelFile(legacy + "/org/only/model.safetensors", "only copy");
    writeModelFile(legacy + "/org/listed/config.json", "{}");
    writeModelFile(legacy + "/org/listed/locked/model.safetensors", "shard");
    writeModelFile(newModels + "/org/listed/config.json", "{}");
    setMode(legacy + "/org/partly/model.safetensors", 0);
    setMode(legacy + "/org/only/model.safetensors", 0);
    setMode(legacy + "/org/listed/locked", 0);

    ModelStorageMigrationResult result;
    {
        PermissionsApply permissions;
        if (QFile(legacy + "/org/only/model.safetensors").open(QIODevice::ReadOnly)) {
            setMode(legacy + "/org/listed/locked", 0700);
            GTEST_SKIP() << "this process reads files without read permission (its capabilities cannot be lowered)";
        }
        mb::test::LogCapture log;
        result = run();
        EXPECT_TRUE(log.contains("ModelStorageMigration: failed to migrate org/listed"));
    }
    setMode(legacy + "/org/listed/locked", 0700);
    for (const char* file : {"/org/partly/model.safetensors", "/org/only/model.safetensors"})
        if (QFileInfo::exists(newModels + file)) setMode(newModels + file, 0600);

    EXPECT_EQ(QSet<QString>(result.migrated.begin(), result.migrated.end()), (QSet<QString>{"org/partly", "org/only"}));
    EXPECT_TRUE(result.needsRedownload.isEmpty());
    EXPECT_EQ(readFile(newModels + "/org/partly/model.safetensors"), "weights");
    EXPECT_EQ(readFile(newModels + "/org/only/model.safetensors"), "only copy");
    EXPECT_EQ(readFile(legacy + "/org/listed/locked/model.safetensors"), "shard") << "the copy there lacks it";
    EXPECT_EQ(readFile(legacy + "/org/listed/config.json"), "{}");
    EXPECT_FALSE(QFileInfo::exists(newModels + "/org/listed/locked"));
    EXPECT_EQ(flag(), false);
}
