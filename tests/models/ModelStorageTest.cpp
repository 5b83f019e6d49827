#include "models/ModelStorage.h"

#include "platform/paths/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;

TEST(ModelStorage, BaseIsAPrivateCacheFolderInApplicationSupport) {
    const QString base = ModelStorage::hubDownloadBase();
    EXPECT_EQ(base, Paths::applicationSupportRoot() + "/Murmurbridge/huggingface");
    const QFileInfo info(base);
    ASSERT_TRUE(info.isDir());
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    QFile tag(base + "/CACHEDIR.TAG");
    ASSERT_TRUE(tag.open(QIODevice::ReadOnly));
    EXPECT_TRUE(tag.readAll().startsWith("Signature: 8a477f597d28d172789f06886806bc55"));
    EXPECT_EQ(ModelStorage::hubDownloadBase(), base);  // a second call changes nothing
}

TEST(ModelStorage, ABaseThatCannotBeCreatedIsLoggedAndStillReturned) {
    QTemporaryDir dir;
    QFile blocker(dir.path() + "/Murmurbridge");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    mb::test::LogCapture log;
    EXPECT_EQ(ModelStorage::hubDownloadBase(dir.path()), dir.path() + "/Murmurbridge/huggingface");
    EXPECT_TRUE(log.contains("ModelStorage: failed to create hub download base at " + dir.path() + "/Murmurbridge/huggingface"));
}
