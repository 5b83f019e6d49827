/*
 * Checks the helpers behind the menu: the hint for the current status, the text about where
 * results go, the announcement after copying, the way to a diagnostics log and the grouping of
 * speech languages. The hint cases each run in a world of their own. Announcer and file manager
 * are replaced by recorders, so the tests compare what the helpers passed on. In the reveal test
 * the order of steps matters, because each one adds to the same folder and relies on the files
 * left by those before it.
 */
#include "MenuBarTestSupport.h"

#include "menubar/MenuHelpers.h"
#include "platform/accessibility/AccessibilityAnnouncer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

TEST(MenuHelpers, StatusHintTable) {
    struct Case {
        AppStatus status;
        RecordingMode mode;
        bool toggle;
        // When absent, no session key is stored and the hint has to fall back to F7.
        std::optional<QString> sessionKey;
        QString hint;
    };
    // When ready, the mode picks the key: the session key for meetings, F5 for talk, where the
    // toggle setting decides between "Press" and "Hold". While recording, the toggle setting
    // decides between "Press" and "Release", and the hint names F5 even for a meeting.
    const Case cases[] = {
        {AppStatus::launching(), RecordingMode::talk, false, {}, QStringLiteral("Please wait")},
        {AppStatus::error(QStringLiteral("x")), RecordingMode::talk, false, {}, QString()},
        {AppStatus::ready(), RecordingMode::meeting, false, {}, QStringLiteral("Press F7 to record a session")},
        {AppStatus::ready(), RecordingMode::meeting, true, QStringLiteral("F9"), QStringLiteral("Press F9 to record a session")},
        {AppStatus::ready(), RecordingMode::talk, true, {}, QStringLiteral("Press F5 to talk")},
        {AppStatus::ready(), RecordingMode::talk, false, {}, QStringLiteral("Hold F5 to talk")},
        {AppStatus::recording(), RecordingMode::talk, true, {}, QStringLiteral("Press F5 to stop")},
        {AppStatus::recording(), RecordingMode::meeting, false, {}, QStringLiteral("Release F5 to stop")},
        {AppStatus::processing(), RecordingMode::talk, false, {}, QStringLiteral("Please wait")},
    };
    for (const Case& c : cases) {
        MenuWorld w;
        w.settings.setHotkeyName(QStringLiteral("F5"));
        w.settings.setHotkeyToggleMode(c.toggle);
        if (c.sessionKey) w.defaults.setValue(QStringLiteral("meetingHotkeyName"), *c.sessionKey);
        w.status.setRecordingMode(c.mode);
        w.status.setStatus(c.status);
        // The cases have no names, so the expected hint is printed to tell which one failed.
        EXPECT_EQ(menuStatusHint(w.status, w.settings), c.hint) << c.hint.toStdString();
    }
    EXPECT_EQ(deliveryExplanationText(CaptureProfile::session), QStringLiteral("Notes open in a window when you stop"));
    EXPECT_EQ(deliveryExplanationText(CaptureProfile::quick), QStringLiteral("Text is inserted where your cursor is"));
}

TEST(MenuHelpers, CopyIsAnnouncedAtMediumPriority) {
    struct Recorder : AccessibilityAnnouncer {
        QString text;
        // Starts at a value other than the expected 50, so the check cannot pass without a call.
        int priority = 0;
        void announce(const QString& t, int p) override {
            text = t;
            priority = p;
        }
    } recorder;
    announceCopiedToClipboard(&recorder);
    EXPECT_EQ(recorder.text, QStringLiteral("Copied to clipboard"));
    EXPECT_EQ(recorder.priority, 50);
}

TEST(MenuHelpers, RevealPicksTheNewestDumpElseOpensTheFolder) {
    QTemporaryDir dir;
    const auto touch = [&](const char* name) {
        QFile f(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    };
    QStringList shown, opened;
    bool managerAnswers = true;
    // The first callback is asked to select a file and reports whether a file manager answered;
    // the second opens a folder. The answer is captured by reference, so a later step can change
    // it.
    const FileReveal reveal{[&](const QString& f) {
                                shown << f;
                                return managerAnswers;
                            },
                            [&](const QString& f) {
                                opened << f;
                                return true;
                            }};
    revealDiagnosticsLog(dir.path(), reveal);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(opened, QStringList{dir.path()});

    touch("Diagnostics-2027-01-01.log");  // the case counts
    touch("diagnostics-2027-01-01.txt");
    touch("notes.txt");
    opened.clear();
    // None of the three names qualifies: one differs in case, one in its extension, one in its
    // whole name. The folder is opened as if it were empty.
    revealDiagnosticsLog(dir.path(), reveal);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(opened.size(), 1);

    touch("diagnostics-2026-01-02.log");
    touch("diagnostics-2026-03-04.log");
    opened.clear();
    // The 2027 names are still in the folder, so a looser match would pick one of them over the
    // March 2026 log.
    revealDiagnosticsLog(dir.path(), reveal);
    EXPECT_EQ(shown, QStringList{dir.filePath(QStringLiteral("diagnostics-2026-03-04.log"))});
    EXPECT_TRUE(opened.isEmpty());

    // No file manager answers the selection: the folder opens instead.
    managerAnswers = false;
    revealDiagnosticsLog(dir.path(), reveal);
    EXPECT_EQ(opened, QStringList{dir.path()});

    // A folder that does not exist is still passed to the open callback, path unchanged.
    revealDiagnosticsLog(dir.filePath(QStringLiteral("missing")), reveal);
    EXPECT_EQ(opened.last(), dir.filePath(QStringLiteral("missing")));
}

TEST(MenuHelpers, SpeechLanguagesSplitByEngineAndSortByName) {
    const auto groups = speechLanguageGroups(supportedSpeechLanguages(), parakeetLanguageCodes());
    // Asserted first, because the groups are indexed below.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].header, QStringLiteral("Fast engine (Parakeet)"));
    EXPECT_EQ(groups[1].header, QStringLiteral("Wide engine (Whisper)"));
    EXPECT_EQ(groups[0].items.size(), 25);
    EXPECT_EQ(groups[1].items.size(), 13);
    for (const SpeechLanguage& l : groups[0].items) EXPECT_TRUE(parakeetLanguageCodes().contains(l.code));

    // Accents and numerals sort as a file manager sorts names; equal names keep their order.
    const QList<SpeechLanguage> list = {{"b", QStringLiteral("Zulu"), {}},     {"x", QStringLiteral("Émile"), {}},
                                        {"y", QStringLiteral("Eve"), {}},      {"n1", QStringLiteral("Item 10"), {}},
                                        {"n2", QStringLiteral("Item 2"), {}},  {"d1", QStringLiteral("Same"), {}},
                                        {"d2", QStringLiteral("Same"), {}},    {"auto", QStringLiteral("Auto"), {}}};
    // Only "b" is given to the fast engine, so Zulu stands alone there and the rest have to be
    // sorted in the second group.
    const auto mixed = speechLanguageGroups(list, {QStringLiteral("b")});
    ASSERT_EQ(mixed[0].items.size(), 1);
    QStringList codes;
    for (const SpeechLanguage& l : mixed[1].items) codes << l.code;
    // Émile comes before Eve because the accent does not push it behind the plain letters and "m"
    // precedes "v". Item 2 comes before Item 10 because digits compare as numbers. The two named
    // "Same" stay in input order, d1 then d2, and "auto" gets no special place.
    EXPECT_EQ(codes, (QStringList{"auto", "x", "y", "n2", "n1", "d1", "d2"}));
    const auto none = speechLanguageGroups({}, {});
    // Both groups are returned even with no languages, so callers can index them without checking.
    EXPECT_EQ(none.size(), 2);
    EXPECT_TRUE(none[0].items.isEmpty() && none[1].items.isEmpty());
}
