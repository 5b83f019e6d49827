#include "platform/paths/Paths.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(Paths, OnlyPlainRelativeNamesAreSafeBelowAFolder) {
    const struct {
        const char* path;
        int maxParts;
        bool safe;
    } cases[] = {
        {"ggml-small.bin", 0, true},
        {"sub/dir/model.safetensors", 0, true},
        {"..hidden-ish", 0, true},
        {"", 0, false},
        {"/etc/passwd", 0, false},
        {"../escape", 0, false},
        {"a/../../b", 0, false},
        {"a//b", 0, false},
        {"./a", 0, false},
        {"a/.", 0, false},
        {".", 0, false},
        {"a\\..\\b", 0, false},
        {"dir/", 0, false},
        // Where a single name belongs, a separator is refused; the part count is a limit.
        {"openai_whisper-small", 1, true},
        {"a/b", 1, false},
        {"owner/name", 2, true},
        {"a/b/c", 2, false},
        {"../../../../outside", 1, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Paths::isSafeRelativePath(QString::fromUtf8(c.path), c.maxParts), c.safe) << c.path << " " << c.maxParts;
    EXPECT_FALSE(Paths::isSafeRelativePath(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}
