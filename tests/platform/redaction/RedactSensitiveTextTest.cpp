#include "platform/redaction/RedactSensitiveText.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace mb;

namespace {

struct Case { const char* in; const char* out; };

void expectRedactions(const SensitiveTextRedactor& redactor, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(redactor.redact(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

}  // namespace

TEST(RedactSensitiveText, MasksTokensAndHomeFolders) {
    const SensitiveTextRedactor redactor(RedactedUser{});
    expectRedactions(redactor, {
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
        // Homes below another folder, as some systems keep them.
        {"read /var/home/x/notes.txt", "read ~/notes.txt"},
        {"path=/mnt/users/home/bob/a", "path=~/a"},
        {"https://example.com/home/page", "https://example.com~"},
        // The administrator's home, whoever runs the program.
        {"open /root/.cache/m.bin failed", "open ~/.cache/m.bin failed"},
        {"dir=/root", "dir=~"},
        {"/rootfs/a and /srv/root/a stay", "/rootfs/a and /srv/root/a stay"},
    });
}

TEST(RedactSensitiveText, MasksTheUsersOwnHomesAndLoginName) {
    const SensitiveTextRedactor redactor(RedactedUser{{"/srv/people/alice.m", "/net/fs1/u/alice.m"}, "alice.m"});
    expectRedactions(redactor, {
        {"open /srv/people/alice.m/Music/a.wav", "open ~/Music/a.wav"},
        {"\"/net/fs1/u/alice.m\"", "\"~\""},
        {"dir=/srv/people/alice.m", "dir=~"},
        {"/srv/people/alice.mx/file", "/srv/people/alice.mx/file"},
        {"user alice.m denied", "user <redacted-user> denied"},
        {"(alice.m)", "(<redacted-user>)"},
        {"malice.m and alice.mx and alice_m stay", "malice.m and alice.mx and alice_m stay"},
    });
}

TEST(RedactSensitiveText, LeavesShortAndSharedLoginNamesAlone) {
    // The administrator's home is masked; its name, and a two-letter name, are ordinary words.
    const SensitiveTextRedactor root(RedactedUser{{"/root"}, "root"});
    expectRedactions(root, {
        {"load /root/.local/share/Murmurbridge/m.bin", "load ~/.local/share/Murmurbridge/m.bin"},
        {"the root window", "the root window"},
        {"/rootfs/x and /mnt/root/x", "/rootfs/x and /mnt/root/x"},
    });
    const SensitiveTextRedactor shortName(RedactedUser{{"/home/al"}, "al"});
    expectRedactions(shortName, {{"al said /home/al/x", "al said ~/x"}});
    // A root folder as home would mask every path.
    const SensitiveTextRedactor slash(RedactedUser{{"/"}, ""});
    expectRedactions(slash, {{"/usr/share/x", "/usr/share/x"}});
}

TEST(RedactSensitiveText, RunningUserComesFromHomeAndThePasswordDatabase) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", dir.path().toLocal8Bit());
    const RedactedUser user = RedactedUser::current();
    qputenv("HOME", savedHome);

    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(user.homeFolders.contains(dir.path()));
    EXPECT_TRUE(user.homeFolders.contains(QString::fromLocal8Bit(entry->pw_dir)));
    EXPECT_EQ(user.loginName, QString::fromLocal8Bit(entry->pw_name));

    const SensitiveTextRedactor redactor(user);
    EXPECT_EQ(redactor.redact(dir.path() + "/a.txt"), "~/a.txt");
    EXPECT_EQ(redactor.redact(QString::fromLocal8Bit(entry->pw_dir) + "/b.txt"), "~/b.txt");
}
