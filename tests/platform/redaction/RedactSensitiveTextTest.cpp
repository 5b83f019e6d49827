#include "platform/redaction/RedactSensitiveText.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(RedactSensitiveText, MasksTokensAndHomeFolders) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"open /home/someone/Desktop/x.txt failed", "open ~/Desktop/x.txt failed"},
        {"\"/home/someone\" and '/home/other/a b'", "\"~\" and '~/a b'"},
        {"key sk-abcDEF12_-xyz rejected", "key <redacted-token> rejected"},
        {"key sk-short kept", "key sk-short kept"},
        {"task-sk-abcdefghijk", "task-<redacted-token>"},
        {"asks-abcdefghijk", "asks-abcdefghijk"},
        {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl end", "Bearer <redacted-token> end"},
        {"eyJshort", "eyJshort"},
        {"price $1 and \\1 stay", "price $1 and \\1 stay"},
        {"/homework/notes", "/homework/notes"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactSensitiveText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
