/*
 * Pins the output formats: how stored engine names decode, which language a format writes in, what
 * the built-in catalogue contains and how retired ids and prompts are still recognised. Prompt
 * texts are compared with fixture files, while the other expectations stand in tables beside the
 * checks. Several tables run parallel to the order of the built-ins or of allFormats, so a
 * reordering there has to be repeated here. The last tests cover the heading lists and their
 * aliases in other languages.
 */
#include "core/Format.h"
#include "core/OutputFormat.h"
#include "core/SummaryHeadingAliases.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// An unreadable file yields a placeholder text instead of an error, so the comparison fails and
// its output names the fixture.
QString fixture(const char* name) {
    QFile file(mb::test::sourcePath(u"/tests/core/fixtures/prompts/%1.txt").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<missing fixture %1>").arg(QLatin1String(name));
    return QString::fromUtf8(file.readAll());
}

// Sets only the fields that the language rules are tested with; the others keep their defaults.
OutputFormat withEngine(Format engine, std::optional<QString> language) {
    OutputFormat f;
    f.id = QStringLiteral("custom");
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    return f;
}

}  // namespace

// Retired names such as "doctorVisit" still decode to meeting without a log entry. Anything
// unknown, including a known name in other letter case or an empty one, falls back to clean and
// logs one error.
TEST(Format, PersistedEngineDecodingLogsOnlyUnknownNames) {
    struct Case {
        const char* stored;
        Format expected;
        bool logged;
        const char* shown = nullptr;  // as the log line quotes it, when not as stored
    };
    const Case cases[] = {
        {"verbatim", Format::verbatim, false}, {"clean", Format::clean, false},
        {"translate", Format::translate, false}, {"meeting", Format::meeting, false},
        {"doctorVisit", Format::meeting, false}, {"lecture", Format::meeting, false},
        {"Meeting", Format::clean, true},       {"", Format::clean, true},
        {"bullets", Format::clean, true},
        // A name from formats.json cannot start a line of its own in the log.
        {"x\n2026-01-01T00:00:00.000Z [auth] fault: forged", Format::clean, true,
         "x\\n2026-01-01T00:00:00.000Z [auth] fault: forged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        test::LogCapture log;
        EXPECT_EQ(formatFromPersistedEngine(QString::fromLatin1(c.stored)), c.expected);
        const QList<LogEntry> lines = log.entries(QStringLiteral("settings"));
        // ASSERT rather than EXPECT, because lines[0] is read below and must exist.
        ASSERT_EQ(lines.size(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(lines[0].level, LogLevel::error);
            EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("Format: unknown persisted engine ")));
            EXPECT_TRUE(lines[0].message.contains(QString::fromLatin1(c.shown ? c.shown : c.stored) +
                                                  QStringLiteral(" — defaulting to .clean")))
                << lines[0].message.toStdString();
            // The line break in a stored name has to appear as a backslash and an "n", keeping the
            // entry on one line.
            EXPECT_FALSE(lines[0].message.contains(QLatin1Char('\n')));
        }
    }
}

TEST(Format, RawValuesLabelsAndProfiles) {
    // Both arrays follow the order of allFormats. A new format needs an entry in each, at the same
    // position, or the loop reads past their end.
    const char* raw[] = {"verbatim", "clean", "translate", "meeting"};
    const char* labels[] = {"Verbatim", "Clean", "Translate", "Session Notes"};
    for (size_t i = 0; i < allFormats.size(); ++i) {
        EXPECT_EQ(formatRawValue(allFormats[i]), QLatin1String(raw[i]));
        EXPECT_EQ(formatDisplayName(allFormats[i]), QLatin1String(labels[i]));
        EXPECT_EQ(captureProfileOf(allFormats[i]),
                  allFormats[i] == Format::meeting ? CaptureProfile::session : CaptureProfile::quick);
    }
}

// A translation target is the override, or "en" without one, and is absent when it equals the
// spoken language. Only the meeting engine has a notes language, and an empty override counts as
// none.
TEST(OutputFormat, TranslationTargetAndNotesLanguage) {
    struct Case {
        Format engine;
        std::optional<QString> override;
        const char* spoken;
        std::optional<QString> target;
        std::optional<QString> notes;
    };
    // With no override, spoken "de" gives target "en" but spoken "en" gives none. Spoken "fr-CA"
    // is not equal to "fr", so that text is still translated.
    const Case cases[] = {
        {Format::translate, std::nullopt, "en", std::nullopt, std::nullopt},
        {Format::translate, std::nullopt, "de", QStringLiteral("en"), std::nullopt},
        {Format::translate, QStringLiteral("fr"), "fr", std::nullopt, std::nullopt},
        {Format::translate, QStringLiteral("fr"), "fr-CA", QStringLiteral("fr"), std::nullopt},  // exact comparison
        {Format::meeting, QStringLiteral(""), "de", std::nullopt, std::nullopt},
        {Format::meeting, QStringLiteral("de"), "en", std::nullopt, QStringLiteral("de")},
        {Format::meeting, std::nullopt, "en", std::nullopt, std::nullopt},
        {Format::clean, QStringLiteral("de"), "en", std::nullopt, std::nullopt},
        {Format::verbatim, QStringLiteral("de"), "en", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << formatRawValue(c.engine).toStdString() << " "
                                        << c.override.value_or(QStringLiteral("<none>")).toStdString() << " "
                                        << c.spoken);
        const OutputFormat f = withEngine(c.engine, c.override);
        EXPECT_EQ(f.translationTarget(QString::fromLatin1(c.spoken)), c.target);
        EXPECT_EQ(f.sessionNotesLanguage(), c.notes);
    }
}

TEST(OutputFormat, ProfileFollowsTheEngineAlone) {
    // This is a copy, so changing its engine leaves the shared catalogue alone. The id stays
    // "clean" while the profile becomes session, which shows that the id plays no part.
    OutputFormat f = OutputFormat::builtIns()[1];  // "clean"
    f.engine = Format::meeting;
    EXPECT_EQ(f.profile(), CaptureProfile::session);
    EXPECT_EQ(OutputFormat::builtIns()[0].profile(), CaptureProfile::quick);
}

TEST(OutputFormat, CatalogueOfBuiltIns) {
    struct Row {
        const char* id;
        const char* name;
        const char* symbol;
        Format engine;
        std::optional<QString> language;
    };
    const Row rows[] = {
        {"raw", "Raw", "waveform", Format::verbatim, std::nullopt},
        {"clean", "Clean Up", "sparkles", Format::clean, std::nullopt},
        {"translate", "Translate", "globe", Format::translate, QStringLiteral("en")},
        {"email", "Email", "envelope", Format::clean, std::nullopt},
        {"todo", "To-do List", "checklist", Format::clean, std::nullopt},
        {"meeting", "Session Notes", "person.3", Format::meeting, std::nullopt},
    };
    const QList<OutputFormat>& builtIns = OutputFormat::builtIns();
    // The loop indexes six entries, so a wrong size has to end the test here.
    ASSERT_EQ(builtIns.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(builtIns[i].id, QLatin1String(rows[i].id));
        EXPECT_EQ(builtIns[i].name, QLatin1String(rows[i].name));
        EXPECT_EQ(builtIns[i].symbolName, QLatin1String(rows[i].symbol));
        EXPECT_EQ(builtIns[i].engine, rows[i].engine);
        EXPECT_EQ(builtIns[i].outputLanguageOverride, rows[i].language);
        EXPECT_TRUE(builtIns[i].isBuiltIn);
        // Built-ins carry a fixed creation date, the first day of year 1 in UTC, and not the time
        // of the run.
        EXPECT_EQ(builtIns[i].createdAt, QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc()));
    }
    // The raw format has no prompt, which is why the fixture comparison below starts at index 1.
    EXPECT_TRUE(builtIns[0].prompt.isEmpty());
}

// The prompts reach the language model byte for byte; the fixtures hold the texts as shipped.
TEST(OutputFormat, BuiltInPromptsMatchTheirTexts) {
    const QList<OutputFormat>& builtIns = OutputFormat::builtIns();
    // In catalogue order without "raw": files[i] belongs to builtIns[i + 1].
    const char* files[] = {"clean", "translate", "email", "todo", "meeting"};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(builtIns[i + 1].prompt, fixture(files[i]));
    }
}

// Earlier prompt texts are kept by built-in id. The lists are compared in order, so the sequence
// of versions matters too, and the size check rules out ids beyond these three.
TEST(OutputFormat, RetiredPromptsMatchTheirTexts) {
    const QHash<QString, QStringList>& retired = OutputFormat::retiredBuiltInPrompts();
    ASSERT_EQ(retired.size(), 3);
    const std::pair<const char*, QStringList> expected[] = {
        {"clean", {fixture("retired-clean-1"), fixture("retired-clean-2"), fixture("retired-clean-3"),
                   fixture("retired-clean-4")}},
        {"translate", {fixture("retired-translate-1")}},
        {"meeting", {fixture("retired-meeting-1"), fixture("retired-meeting-2")}},
    };
    for (const auto& [id, texts] : expected) {
        SCOPED_TRACE(id);
        EXPECT_EQ(retired.value(QLatin1String(id)), texts);
    }
}

// Ids that need no remapping come back unchanged, even an empty one. The five entries counted
// below are the five rows whose id changes.
TEST(OutputFormat, LegacyIDsRemapAndRetiredBuiltIns) {
    const std::pair<const char*, const char*> cases[] = {
        {"doctor", "meeting"}, {"lecture", "meeting"}, {"chat", "clean"}, {"social", "clean"},
        {"bullets", "clean"},  {"email", "email"},     {"clean", "clean"}, {"", ""},
    };
    for (const auto& [stored, current] : cases)
        EXPECT_EQ(OutputFormat::remapLegacyID(QLatin1String(stored)), QLatin1String(current)) << stored;
    EXPECT_EQ(OutputFormat::legacyIDRemap().size(), 5);
    // The inner parentheses keep the commas in the braces from splitting the macro's arguments.
    // Ids and engine values are separate sets: "lecture" is in both, "doctorVisit" only among the
    // engine values.
    EXPECT_EQ(OutputFormat::retiredBuiltInIDs(), (QSet<QString>{QStringLiteral("bullets"), QStringLiteral("lecture")}));
    EXPECT_EQ(formatRetiredMeetingValues(), (QSet<QString>{QStringLiteral("doctorVisit"), QStringLiteral("lecture")}));
}

TEST(SummaryHeadingAliases, MarkdownHeadingList) {
    // No headings give an empty text, without a stray "## ".
    EXPECT_EQ(SummaryHeadingAliases::markdownHeadingList({}), QString());
    EXPECT_EQ(SummaryHeadingAliases::markdownHeadingList({QStringLiteral("NOTES")}), QStringLiteral("## NOTES"));
    EXPECT_EQ(SummaryHeadingAliases::markdownHeadingList({QStringLiteral("PROTOCOL"), QStringLiteral("ACTION ITEMS")}),
              QStringLiteral("## PROTOCOL, ## ACTION ITEMS"));
}

TEST(SummaryHeadingAliases, AliasesByMarkerInAnyCase) {
    // The counts are exact, so adding or removing an alias means changing its row here as well.
    struct Case { const char* key; qsizetype count; const char* first; const char* last; };
    for (const Case& c : {Case{"protocol", 16, "protokoll", "會議記錄"}, Case{"NOTES", 10, "notizen", "筆記"},
                          Case{"Action Items", 22, "aufgaben", "行動項目"}, Case{"key TERMS", 18, "schlüsselbegriffe", "關鍵術語"}}) {
        const QStringList list = SummaryHeadingAliases::aliases(QString::fromUtf8(c.key));
        // Must hold before first() and last(), which need a list that is not empty.
        ASSERT_EQ(list.size(), c.count) << c.key;
        EXPECT_EQ(list.first(), QString::fromUtf8(c.first)) << c.key;
        EXPECT_EQ(list.last(), QString::fromUtf8(c.last)) << c.key;
        // The list holds only the other spellings; the marker itself is not among them.
        EXPECT_FALSE(list.contains(QString::fromUtf8(c.key).toLower())) << c.key;
    }
    EXPECT_EQ(SummaryHeadingAliases::aliases(QStringLiteral("ACTION ITEMS")),
              SummaryHeadingAliases::aliases(QStringLiteral("action items")));
    // A word that is no known marker gives an empty list, not an error.
    EXPECT_TRUE(SummaryHeadingAliases::aliases(QStringLiteral("summary")).isEmpty());
}
