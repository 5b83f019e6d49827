/*
 * Tests how data stored in older forms is brought to the current one when a library starts. Most
 * of the work is done by tables: a case puts settings and files into a fresh harness, the library
 * is started, and the case then looks at the formats, the settings, the file and the log.
 * Arranging has to come before the start, because the migrations run during it. The later tests
 * start the library repeatedly over the same store and folder to show that a repeat changes
 * nothing, and read the stored engine name through the settings alone.
 */
#include "FormatLibraryHarness.h"

#include <functional>

using namespace mb;
using namespace mb::test;

namespace {

using Override = FormatLibrary::Override;

// Expected prompts are read from the built-in list, so the tests keep holding when its wording
// changes. An unknown id gives a null string.
QString prompt(const char* id) {
    for (const OutputFormat& f : OutputFormat::builtIns())
        if (f.id == QLatin1String(id)) return f.prompt;
    return {};
}

// The symbol and the language stay unset, so an expected override built here also demands that a
// migration adds neither.
Override withPrompt(QString p, std::optional<QString> name = std::nullopt) {
    Override o;
    o.prompt = std::move(p);
    o.name = std::move(name);
    return o;
}

// Once out is longer than the opening bracket a record has gone in, and a comma is due before the
// next. An empty list gives [].
QByteArray templates(std::initializer_list<const char*> records) {
    QByteArray out = "[";
    for (const char* r : records) out += QByteArray(out.size() > 1 ? "," : "") + r;
    return out + "]";
}

// Everything a start leaves behind, to compare two starts.
struct Snapshot {
    QList<OutputFormat> formats;
    QJsonObject settings;
    QByteArray file;
    // The defaulted operator compares all three members, so a difference in the formats, the
    // settings or the file bytes makes two snapshots unequal.
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// fileBytes() waits for pending writes first, so the bytes are those of the finished save.
Snapshot snapshot(const LibraryHarness& h) { return {h.library->formats(), h.defaults.values(), h.fileBytes()}; }

}  // namespace

TEST(FormatLibraryMigrations, OverridesArePlacedOnTheCurrentCatalogue) {
    // Index 3 needs at least four retired prompts listed under clean.
    const QString retiredClean = OutputFormat::retiredBuiltInPrompts().value(QStringLiteral("clean")).at(3);
    // log lists the expected lines in order and in full, so an empty list demands that nothing is
    // logged.
    struct Case {
        const char* what;
        FormatLibrary::Overrides stored;
        FormatLibrary::Overrides kept;
        QStringList log;
    };
    // A move to a new id never replaces an entry already there. In the first case chat becomes
    // clean, so social finds the place taken and is dropped, although it is listed first. Retired
    // prompts are looked for after the moves, which is why the last case logs a move and then a
    // removal and keeps nothing. Removing such a prompt drops the entry only when nothing else is
    // set in it; with a name beside it, the name stays.
    const Case cases[] = {
        {"chat moves to clean, social finds it taken",
         {{QStringLiteral("social"), withPrompt(QStringLiteral("S"))}, {QStringLiteral("chat"), withPrompt(QStringLiteral("C"))}},
         {{QStringLiteral("clean"), withPrompt(QStringLiteral("C"))}},
         {QStringLiteral("FormatLibrary: migrated override chat → clean"),
          QStringLiteral("FormatLibrary: dropping orphaned override for format id social")}},
        {"a kept clean entry wins over chat",
         {{QStringLiteral("clean"), withPrompt(QStringLiteral("K"))}, {QStringLiteral("chat"), withPrompt(QStringLiteral("C"))}},
         {{QStringLiteral("clean"), withPrompt(QStringLiteral("K"))}},
         {QStringLiteral("FormatLibrary: dropping orphaned override for format id chat")}},
        {"lecture is a retired built-in and is dropped",
         {{QStringLiteral("lecture"), withPrompt(QStringLiteral("L"))}},
         {},
         {QStringLiteral("FormatLibrary: dropping orphaned override for format id lecture")}},
        {"doctor moves to meeting",
         {{QStringLiteral("doctor"), withPrompt(QStringLiteral("D"))}},
         {{QStringLiteral("meeting"), withPrompt(QStringLiteral("D"))}},
         {QStringLiteral("FormatLibrary: migrated override doctor → meeting")}},
        {"an id with no place is dropped",
         {{QStringLiteral("mine"), withPrompt(QStringLiteral("M"))}},
         {},
         {QStringLiteral("FormatLibrary: dropping orphaned override for format id mine")}},
        {"a retired prompt with a trailing line break and nothing else removes the entry",
         {{QStringLiteral("clean"), withPrompt(retiredClean + QStringLiteral("\n"))}},
         {},
         {QStringLiteral("FormatLibrary: override clean held a retired built-in prompt — the catalog prompt applies")}},
        {"a retired prompt beside a name keeps the name",
         {{QStringLiteral("clean"), withPrompt(retiredClean, QStringLiteral("Tidy"))}},
         {{QStringLiteral("clean"), Override{QStringLiteral("Tidy"), std::nullopt, std::nullopt, std::nullopt}}},
         {QStringLiteral("FormatLibrary: override clean held a retired built-in prompt — the catalog prompt applies")}},
        {"retired prompts count only for their own id",
         {{QStringLiteral("email"), withPrompt(retiredClean)}},
         {{QStringLiteral("email"), withPrompt(retiredClean)}},
         {}},
        {"a retired prompt moved in from a retired id is removed as well",
         {{QStringLiteral("chat"), withPrompt(retiredClean)}},
         {},
         {QStringLiteral("FormatLibrary: migrated override chat → clean"),
          QStringLiteral("FormatLibrary: override clean held a retired built-in prompt — the catalog prompt applies")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case keeps the lines of one out of the comparison of the next.
        LogCapture log;
        // The function is static and takes the overrides directly, so no library, settings or file
        // is involved.
        EXPECT_EQ(FormatLibrary::migrateOverrides(c.stored), c.kept);
        EXPECT_EQ(settingsLines(log), c.log);
    }
}

TEST(FormatLibraryMigrations, LegacyDataIsCarriedForward) {
    // arrange fills the store and folder before the library exists; check sees the state after the
    // start and the lines logged during it.
    struct Case {
        const char* what;
        std::function<void(LibraryHarness&)> arrange;
        std::function<void(LibraryHarness&, const QStringList& log)> check;
    };
    const Case cases[] = {
        {"translateEnabled with a target and no outputLanguage",
         [](LibraryHarness& h) {
             // Neither migration flag is set, so both one-time steps run. With outputLanguage
             // absent, the old target language is the one that ends up as the override on
             // translate.
             h.defaults.setBool(QStringLiteral("translateEnabled"), true);
             h.defaults.setString(QStringLiteral("translateTargetLanguage"), QStringLiteral("de"));
         },
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("translate"));
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("de"));
             EXPECT_EQ(h.settings->lastQuickFormatID(), QStringLiteral("translate"));
             // The engine kept in the settings has to follow the newly active format, as that copy
             // is read without asking the library.
             EXPECT_EQ(h.settings->activeFormatEngine(), Format::translate);
         }},
        {"outputLanguage comes before translateTargetLanguage",
         [](LibraryHarness& h) {
             // Both language keys are set, to different values, so the result shows which one
             // wins: ja, not de.
             h.defaults.setBool(QStringLiteral("translateEnabled"), true);
             h.defaults.setString(QStringLiteral("outputLanguage"), QStringLiteral("ja"));
             h.defaults.setString(QStringLiteral("translateTargetLanguage"), QStringLiteral("de"));
         },
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("ja"));
         }},
        // The template step rewrites "llmMode" before the translate step reads it.
        {"llmMode translate without translateEnabled, no flags yet",
         [](LibraryHarness& h) {
             // The switch is stored as false, so only the llmMode text can make translate active.
             h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("translate"));
             h.defaults.setBool(QStringLiteral("translateEnabled"), false);
         },
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("translate"));
             // No language is stored under either key, and the override becomes en.
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("en"));
             EXPECT_EQ(h.defaults.stringValue(QStringLiteral("llmMode")), QStringLiteral("cleanup"));
         }},
        {"llmMode cleanup does not enable translation",
         [](LibraryHarness& h) { h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("cleanup")); },
         [](LibraryHarness& h, const QStringList&) {
             // Nothing is carried over here, yet the flag is set all the same, so the step counts
             // as done on the next start.
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("clean"));
             EXPECT_TRUE(h.library->overrides().isEmpty());
             EXPECT_TRUE(h.settings->translateUnificationMigrationDone());
         }},
        {"a stored raw mode makes raw active",
         [](LibraryHarness& h) { h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("raw")); },
         [](LibraryHarness& h, const QStringList&) {
             // The active format, the mode and the last quick format must all agree on raw.
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("raw"));
             EXPECT_EQ(h.settings->llmMode(), LLMMode::raw);
             EXPECT_EQ(h.settings->lastQuickFormatID(), QStringLiteral("raw"));
         }},
        {"a last recording mode of meeting makes meeting active",
         [](LibraryHarness& h) {
             // The two settings disagree on purpose. The recording mode decides the active format,
             // and llmMode is then brought in line with it, from raw to cleanup.
             h.defaults.setString(QStringLiteral("lastRecordingMode"), QStringLiteral("meeting"));
             h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("raw"));
         },
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("meeting"));
             // Meeting is remembered as the last session format, while the translate and raw cases
             // above look at the last quick format.
             EXPECT_EQ(h.settings->lastSessionFormatID(), QStringLiteral("meeting"));
             EXPECT_EQ(h.settings->llmMode(), LLMMode::cleanup);
         }},
        {"two templates of one name and different engines become two user formats",
         [](LibraryHarness& h) {
             // Three records go in and two user formats come out, because the one marked as
             // built-in is not imported. The shared name must not merge the other two, since their
             // engines differ.
             h.writeFile(templates({R"({"isBuiltIn":false,"format":"clean","name":"Meeting summary","prompt":"A"})",
                                    R"({"isBuiltIn":false,"format":"doctorVisit","name":"Meeting summary","prompt":"B"})",
                                    R"({"isBuiltIn":true,"format":"clean","name":"Clean","prompt":"C"})"}),
                         QStringLiteral("prompt-templates.json"));
         },
         [](LibraryHarness& h, const QStringList&) {
             const QList<OutputFormat>& users = h.library->userFormats();
             // A failed ASSERT leaves only this lambda. It is needed here because the lines below
             // index the list.
             ASSERT_EQ(users.size(), 2);
             // Templates carry no symbol, so the import picks one by engine: sparkles for clean,
             // person.3 for meeting.
             EXPECT_EQ(users[0].symbolName, QStringLiteral("sparkles"));
             EXPECT_EQ(users[0].engine, Format::clean);
             EXPECT_EQ(users[1].symbolName, QStringLiteral("person.3"));
             EXPECT_EQ(users[1].engine, Format::meeting);
             EXPECT_EQ(users[1].prompt, QStringLiteral("B"));
             EXPECT_EQ(users[1].outputLanguageOverride, std::nullopt);
             EXPECT_FALSE(users[1].isBuiltIn);
             EXPECT_EQ(users[1].createdAt, libraryNow());
             // The harness numbers each call of newID, so an ending of 2 means that exactly one ID
             // was drawn before this record's own.
             EXPECT_EQ(users[1].id, QStringLiteral("00000000-0000-0000-0000-000000000002"));
             QString error;
             // The import must reach the file as well as memory. The comparison can be exact
             // because libraryNow() has no fraction of a second to lose in writing.
             const auto stored = FormatLibrary::decodeFile(h.fileBytes(), error);
             ASSERT_TRUE(stored);
             EXPECT_EQ(stored->userFormats, users);
         }},
        {"an undecodable template file is logged and skipped, the flag set all the same",
         [](LibraryHarness& h) { h.writeFile("[{\"name\":1}]", QStringLiteral("prompt-templates.json")); },
         [](LibraryHarness& h, const QStringList& log) {
             // The flag is set despite the failure, so a bad file does not bring the import back
             // on each start. The log is matched by its beginning, as the reason that follows is
             // not fixed here.
             EXPECT_TRUE(h.library->userFormats().isEmpty());
             EXPECT_TRUE(h.settings->formatMigrationDone());
             EXPECT_EQ(log.filter(QStringLiteral("FormatLibrary migration: templates decode failed — ")).size(), 1);
         }},
        {"custom prompts set the built-in prompts of their engines",
         [](LibraryHarness& h) {
             // One key holds all the prompts as JSON. doctorVisit lands on meeting, the empty
             // translate text sets nothing, and chat is ignored, although an override stored under
             // chat would move to clean.
             h.defaults.setData(QStringLiteral("formatProfile.customPrompts"),
                                R"({"clean":"My clean","doctorVisit":"My notes","translate":"","chat":"x"})");
         },
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.format(QStringLiteral("clean")).prompt, QStringLiteral("My clean"));
             EXPECT_EQ(h.format(QStringLiteral("meeting")).prompt, QStringLiteral("My notes"));
             EXPECT_EQ(h.format(QStringLiteral("translate")).prompt, prompt("translate"));
             // Clean is active here without having been chosen, so the prompt copied into the
             // settings must change along with the format.
             EXPECT_EQ(h.settings->activeFormatPrompt(), QStringLiteral("My clean"));
             // Exact bytes show that neither translate nor chat left an entry behind, not even an
             // empty one.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{"clean":{"prompt":"My clean"},)"
                                                 R"("meeting":{"prompt":"My notes"}},"userFormats":[]})"));
         }},
        {"undecodable custom prompts are logged and skipped",
         [](LibraryHarness& h) { h.defaults.setData(QStringLiteral("formatProfile.customPrompts"), R"({"clean":3})"); },
         [](LibraryHarness& h, const QStringList& log) {
             // A single value that is not text voids the whole set, and the step still counts as
             // done.
             EXPECT_TRUE(h.library->overrides().isEmpty());
             EXPECT_TRUE(h.settings->formatMigrationDone());
             EXPECT_EQ(log.filter(QStringLiteral("FormatLibrary migration: customPrompts decode failed — ")).size(), 1);
         }},
        {"a prompt override of translate is cleared, the entry stays",
         [](LibraryHarness& h) {
             // Only the first flag is set, so the template step is skipped and the translate step
             // runs on this file.
             h.writeFile(R"({"overrides":{"translate":{"prompt":"Old translate"}},"userFormats":[]})");
             h.defaults.setBool(QStringLiteral("formatMigrationDone"), true);
             h.defaults.setString(QStringLiteral("activeFormatID"), QStringLiteral("translate"));
             h.defaults.setString(QStringLiteral("activeFormatPrompt"), QStringLiteral("Old translate"));
         },
         [](LibraryHarness& h, const QStringList& log) {
             EXPECT_EQ(h.format(QStringLiteral("translate")).prompt, prompt("translate"));
             // Only the prompt goes; the entry stays as an empty object.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{"translate":{}},"userFormats":[]})"));
             // The settings held a copy of the old prompt. Without a refresh after the clearing,
             // dictation would go on using it.
             EXPECT_EQ(h.settings->activeFormatPrompt(), prompt("translate"));
             EXPECT_EQ(log.filter(QStringLiteral(
                                      "translate-unification: cleared legacy prompt override on built-in translate format"))
                           .size(),
                       1);
         }},
        {"a snapshot prompt edited outside the program is rewritten with one error line",
         [](LibraryHarness& h) {
             // Both one-time steps are marked as done, which leaves the checks made on every
             // start. The id, engine and mode below agree with each other, so the prompt alone
             // sets off the rewrite; the logged mode and the expected one are both cleanup for
             // that reason.
             h.defaults.setBool(QStringLiteral("formatMigrationDone"), true);
             h.defaults.setBool(QStringLiteral("translateUnificationMigrationDone"), true);
             h.defaults.setString(QStringLiteral("activeFormatID"), QStringLiteral("email"));
             h.defaults.setString(QStringLiteral("activeFormatEngine"), QStringLiteral("clean"));
             h.defaults.setString(QStringLiteral("activeFormatPrompt"), QStringLiteral("hand-edited"));
             h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("cleanup"));
         },
         [](LibraryHarness& h, const QStringList& log) {
             EXPECT_EQ(h.settings->activeFormatPrompt(), prompt("email"));
             // The whole log is compared, so the rewrite may log one line and no more. The line
             // before it appears because this case writes no formats.json.
             EXPECT_EQ(log, (QStringList{QStringLiteral("FormatLibrary load (first launch/corrupt): there is no formats.json yet"),
                                         QStringLiteral("FormatLibrary: active-format snapshot desynced (id=email, "
                                                        "llmMode=cleanup, expected=cleanup) — resyncing")}));
         }},
        {"a snapshot in agreement is left alone",
         [](LibraryHarness& h) {
             h.defaults.setBool(QStringLiteral("formatMigrationDone"), true);
             h.defaults.setBool(QStringLiteral("translateUnificationMigrationDone"), true);
             h.defaults.setString(QStringLiteral("activeFormatID"), QStringLiteral("raw"));
             h.defaults.setString(QStringLiteral("activeFormatEngine"), QStringLiteral("verbatim"));
             // For raw an empty prompt is the matching one, so it must not be taken for a missing
             // value and rewritten.
             h.defaults.setString(QStringLiteral("activeFormatPrompt"), QString());
             h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("raw"));
         },
         [](LibraryHarness& h, const QStringList& log) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("raw"));
             EXPECT_EQ(log.size(), 1);  // the first-launch line only
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryHarness h;
        c.arrange(h);
        // The capture opens after arrange and before start(), so it holds what the start logs.
        // settingsLines() is evaluated before check runs, which keeps lines caused by the checks
        // themselves out of the list.
        LogCapture log;
        h.start();
        c.check(h, settingsLines(log));
    }
}

// The one-time steps run once; the steps of every start change nothing the second time,
// and a template import cut short (its flag never set) adds nothing twice.
TEST(FormatLibraryMigrations, RunTwiceGivesTheSameState) {
    // Sets up work for several steps at once: two templates, an override under a retired id, an
    // old translate prompt, a custom prompt and the old translate mode.
    LibraryHarness h;
    h.writeFile(templates({R"({"isBuiltIn":false,"format":"clean","name":"Standup","prompt":"A"})",
                           R"({"isBuiltIn":false,"format":"meeting","name":"Standup","prompt":"B"})"}),
                QStringLiteral("prompt-templates.json"));
    // The chat entry moves to clean, which is also where the custom prompt below belongs, so both
    // steps meet in one override.
    h.writeFile(R"({"overrides":{"chat":{"name":"Chatty"},"translate":{"prompt":"Old"}},"userFormats":[]})");
    h.defaults.setData(QStringLiteral("formatProfile.customPrompts"), R"({"clean":"My clean"})");
    h.defaults.setString(QStringLiteral("llmMode"), QStringLiteral("translate"));
    h.defaults.setString(QStringLiteral("outputLanguage"), QStringLiteral("fr"));

    h.start();
    const Snapshot first = snapshot(h);
    EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("translate"));
    EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("fr"));
    // The name arrived with the chat entry. The custom prompt for clean must not push it out.
    EXPECT_EQ(h.format(QStringLiteral("clean")).name, QStringLiteral("Chatty"));
    EXPECT_EQ(h.library->userFormats().size(), 2);

    // Opened after the first start, so only the second is heard. It must log nothing, not even the
    // first-launch line, since formats.json exists by now.
    LogCapture log;
    h.restart();
    EXPECT_EQ(snapshot(h), first);
    EXPECT_TRUE(settingsLines(log).isEmpty()) << settingsLines(log).join(QLatin1Char('\n')).toStdString();

    // Puts the store in the state of an import that saved its formats but stopped before setting
    // the flag. The import runs again and has to recognise what it already added.
    h.defaults.setBool(QStringLiteral("formatMigrationDone"), false);
    h.restart();
    // formats() lists the six built-ins first, so mid(6) is the user part. The harness goes on
    // counting IDs across restarts, so formats created anew would carry numbers from 3 upwards.
    EXPECT_EQ(h.library->userFormats(), first.formats.mid(6));
    EXPECT_EQ(h.library->formats(), first.formats);
}

// The dictation side reads the engine of the snapshot; a missing or empty text is the
// default and not worth an error line, any other unknown text is.
TEST(FormatLibraryMigrations, SnapshotEngineReadsUnknownTextsAsClean) {
    struct Case {
        const char* stored;  // nullptr: no key
        Format engine;
        int errorLines;
    };
    // lecture and doctorVisit are older names still understood as meeting, so they log nothing.
    // Only bogus falls back to clean with a line, while an empty text does so silently, like a
    // missing key.
    const Case cases[] = {
        {nullptr, Format::clean, 0}, {"", Format::clean, 0},       {"lecture", Format::meeting, 0},
        {"doctorVisit", Format::meeting, 0}, {"bogus", Format::clean, 1}, {"verbatim", Format::verbatim, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "<missing>");
        // No library is built here, since its start could rewrite the stored engine before it is
        // read.
        InMemoryUserDefaults defaults;
        if (c.stored) defaults.setString(QStringLiteral("activeFormatEngine"), QString::fromLatin1(c.stored));
        auto settings = makeSettings(defaults);
        LogCapture log;
        // The stored text is judged when it is read, so this one call has to happen while the
        // capture is open, and it may log one line at most.
        EXPECT_EQ(settings->activeFormatEngine(), c.engine);
        EXPECT_EQ(settingsLines(log).filter(QStringLiteral("Format: unknown persisted engine")).size(), c.errorLines);
    }
}
