/*
 * Drives FormatLibrary through edits, restarts and storage faults, and compares the outcome with
 * the format list, the mirrored settings, the JSON file and the captured log. A typical test sets
 * up a LibraryHarness, starts a library on it, attaches its log capture or signal spies once the
 * setup is done, then acts and checks. Short edit scenarios are rows of one table, run by one loop
 * against a fresh harness per row. The fault tests put damaged bytes, a folder or a plain file
 * where the library keeps its data, then check what stays in memory and what reaches the disk.
 */
#include "FormatLibraryHarness.h"

#include "platform/stores/StoreFileQuarantine.h"

#include <QSignalSpy>

#include <functional>

using namespace mb;
using namespace mb::test;

namespace {

// The index follows catalogue order, and the tests rely on it: 1 is clean, 2 is translate, 3 is
// email. Reordering the built-ins breaks them even if no format changes. The prompt is returned by
// value, so it outlives the list it was read from.
QString builtInPrompt(int index) { return OutputFormat::builtIns().at(index).prompt; }

// One edge case: what the library is given, what is done to it (with an optional restart
// between), and what must come out in formats, settings, the file and the log.
struct EdgeCase {
    // Goes into SCOPED_TRACE, so a failure inside the shared loop names its row.
    const char* what;
    // Gets the library as it was before a restart. Expectations about intermediate states or
    // return values belong here, because check sees the end state.
    std::function<void(LibraryHarness&, FormatLibrary&)> act;
    // True makes check look at what was loaded back from storage, not at what act left in memory.
    bool restart;
    // Is handed no library and goes through h.library, so it reads the instance in place after a
    // restart. The log holds the lines settingsLines picks out of a capture that begins after the
    // initial start.
    std::function<void(LibraryHarness&, const QStringList& log)> check;
};

}  // namespace

// Constructs the library directly instead of calling startMigrated(), because the subject is the
// very first start: no file, and settings on which no migration has run.
TEST(FormatLibrary, FirstLaunchShowsTheSixBuiltInsAfterOneLogLine) {
    LibraryHarness h;
    h.settings = makeSettings(h.defaults);
    // Must exist before the library, since the load line is written during construction.
    LogCapture log;
    FormatLibrary library(*h.settings, h.folder(), h.environment());
    const QStringList lines = settingsLines(log);
    // An ASSERT, because lines[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FormatLibrary load (first launch/corrupt): ")));
    EXPECT_EQ(library.formats(), OutputFormat::builtIns());
    EXPECT_TRUE(library.userFormats().isEmpty());
    EXPECT_TRUE(library.overrides().isEmpty());
    // A new installation: "clean" active, both one-time steps marked done, nothing written.
    EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("clean"));
    // The settings carry a copy of the active format (prompt, engine and text mode) beside its id.
    // Later tests call this copy the snapshot.
    EXPECT_EQ(h.settings->activeFormatPrompt(), builtInPrompt(1));
    EXPECT_EQ(h.settings->llmMode(), LLMMode::cleanup);
    EXPECT_EQ(h.settings->lastQuickFormatID(), QStringLiteral("clean"));
    EXPECT_TRUE(h.settings->formatMigrationDone());
    EXPECT_TRUE(h.settings->translateUnificationMigrationDone());
    EXPECT_FALSE(h.fileExists());
}

// The rows are independent and may be reordered. Byte comparisons of the file work because
// QJsonObject keeps its keys sorted: overrides comes before userFormats, and email before raw.
TEST(FormatLibrary, EdgeCasesOfTheEdits) {
    const EdgeCase cases[] = {
        {"deleting the active user format makes clean active and rewrites the snapshot",
         [](LibraryHarness&, FormatLibrary& l) {
             // A verbatim format is used because choosing it sets the text mode to raw. Finding
             // cleanup afterwards therefore proves that the snapshot was rewritten, and not merely
             // the id.
             l.addUserFormat(userFormat("V", "As spoken", Format::verbatim));
             l.chooseFormat(QStringLiteral("V"));
             l.deleteUserFormat(QStringLiteral("V"));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("clean"));
             EXPECT_EQ(h.settings->activeFormatEngine(), Format::clean);
             EXPECT_EQ(h.settings->llmMode(), LLMMode::cleanup);
             EXPECT_EQ(h.fileObject().value(QLatin1String("userFormats")).toArray().size(), 0);
         }},
        {"deleting a user format that is not active leaves the active id alone",
         [](LibraryHarness&, FormatLibrary& l) {
             l.addUserFormat(userFormat("X", "X", Format::clean));
             l.addUserFormat(userFormat("Y", "Y", Format::clean));
             l.chooseFormat(QStringLiteral("X"));
             l.deleteUserFormat(QStringLiteral("Y"));
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("X"));
             // Guards the index access below. Y must be gone from the reloaded file while X is
             // still there.
             ASSERT_EQ(h.library->userFormats().size(), 1);
             EXPECT_EQ(h.library->userFormats()[0].id, QStringLiteral("X"));
         }},
        {"resetting the active translate brings back en and rewrites the snapshot",
         [](LibraryHarness& h, FormatLibrary& l) {
             l.chooseFormat(QStringLiteral("translate"));
             // The language argument is an optional inside an optional: an absent outer value
             // means leave it alone, while a present one sets the language, possibly to none.
             // Spelling out std::optional<QString> makes the outer one present.
             l.updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt,
                            std::optional<QString>(QStringLiteral("de")));
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("de"));
             // Planted directly in the settings, behind the library's back. Without it the prompt
             // would be correct before the reset, and the check could not tell a rewritten
             // snapshot from an untouched one.
             h.settings->setActiveFormatPrompt(QStringLiteral("stale"));
             l.resetToDefault(QStringLiteral("translate"));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, QStringLiteral("en"));
             EXPECT_TRUE(h.library->overrides().isEmpty());
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("translate"));
             EXPECT_EQ(h.settings->activeFormatPrompt(), builtInPrompt(2));
             // The reset removes the translate entry altogether instead of storing en as an
             // override, so the value comes from the catalogue again.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{},"userFormats":[]})"));
         }},
        {"an explicit none as the notes language of meeting survives a restart as null",
         [](LibraryHarness&, FormatLibrary& l) {
             l.updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                            std::optional<QString>(QStringLiteral("de")));
             // An empty std::optional<QString> is a present argument that holds no language. A
             // bare std::nullopt here would mean no change, and de would stay.
             l.updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt, std::optional<QString>());
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.format(QStringLiteral("meeting")).sessionNotesLanguage(), std::nullopt);
             const QJsonValue stored = h.fileObject()[QLatin1String("overrides")][QLatin1String("meeting")]
                                                     [QLatin1String("outputLanguageOverride")];
             // For a missing key the lookup gives an undefined value, for which isNull() is false.
             // This therefore tells a stored null from an entry that was never written.
             EXPECT_TRUE(stored.isNull());
         }},
        {"an explicit none replaces the catalogue target of translate",
         [](LibraryHarness&, FormatLibrary& l) {
             l.updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt, std::optional<QString>());
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             // With no override at all this would read en from the catalogue, so the stored none
             // has to win over the built-in value after loading.
             EXPECT_EQ(h.format(QStringLiteral("translate")).outputLanguageOverride, std::nullopt);
         }},
        {"an update with every argument absent stores an empty override and shows nothing new",
         [](LibraryHarness&, FormatLibrary& l) {
             EXPECT_TRUE(landed(l, l.updateFormat(QStringLiteral("email"), std::nullopt, std::nullopt, std::nullopt, std::nullopt)));
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             // The override is kept as an empty object and not dropped, although it alters no
             // field. The restart shows that such an entry loads again.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{"email":{}},"userFormats":[]})"));
             EXPECT_EQ(h.library->formats(), OutputFormat::builtIns());
             EXPECT_TRUE(h.library->overrides().contains(QStringLiteral("email")));
         }},
        {"an update for an id nobody has changes nothing but still writes",
         [](LibraryHarness&, FormatLibrary& l) {
             EXPECT_TRUE(landed(l, l.updateFormat(QStringLiteral("nobody"), QStringLiteral("N"), std::nullopt, std::nullopt,
                                        std::nullopt)));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             // The file did not matter to the edit, yet it now exists with empty contents:
             // updateFormat writes without first asking whether anything changed.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{},"userFormats":[]})"));
             EXPECT_EQ(h.library->formats(), OutputFormat::builtIns());
         }},
        {"a draft with the unchanged name and prompt, or a prompt for raw, writes nothing",
         [](LibraryHarness&, FormatLibrary& l) {
             // The result still counts as landed when there was nothing to store, so callers need
             // not treat an unchanged draft as a failure.
             EXPECT_TRUE(landed(l, l.saveDraft(QStringLiteral("email"), QStringLiteral("Email"), builtInPrompt(3))));
             EXPECT_TRUE(landed(l, l.saveDraft(QStringLiteral("raw"), QStringLiteral("Raw"), QStringLiteral("Never used."))));
             // An unknown id is accepted here too, but leaves no file behind, unlike updateFormat,
             // which writes one in the row above.
             EXPECT_TRUE(landed(l, l.saveDraft(QStringLiteral("nobody"), QStringLiteral("N"), QStringLiteral("P"))));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_FALSE(h.fileExists());
             EXPECT_EQ(h.library->formats(), OutputFormat::builtIns());
         }},
        {"a draft passes on only what differs",
         [](LibraryHarness&, FormatLibrary& l) {
             l.saveDraft(QStringLiteral("email"), QStringLiteral("Mail"), builtInPrompt(3));
             l.saveDraft(QStringLiteral("raw"), QStringLiteral("Spoken"), QStringLiteral("Never used."));
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             // Neither entry has a prompt key: the one for email equals the built-in text, and the
             // one for raw is discarded even though it differs. Storing an unchanged prompt would
             // pin it against later changes to the catalogue.
             EXPECT_EQ(h.fileBytes(), QByteArray(R"({"overrides":{"email":{"name":"Mail"},"raw":{"name":"Spoken"}},)"
                                                 R"("userFormats":[]})"));
             EXPECT_EQ(h.format(QStringLiteral("email")).name, QStringLiteral("Mail"));
             EXPECT_EQ(h.format(QStringLiteral("raw")).prompt, QString());
         }},
        {"duplicating email appends a user copy",
         [](LibraryHarness&, FormatLibrary& l) {
             const auto copy = l.duplicate(QStringLiteral("email"));
             // Inside a lambda a failed ASSERT leaves the lambda alone, so the loop still goes on
             // to the restart and to check.
             ASSERT_TRUE(copy);
             EXPECT_FALSE(l.duplicate(QStringLiteral("nobody")));
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             const OutputFormat& copy = h.library->formats().back();
             // Six built-ins and the copy. The refused duplicate of an unknown id added nothing.
             EXPECT_EQ(h.library->formats().size(), 7);
             // Ids come from the harness environment and count upwards, which makes them
             // predictable here. An id generator that drew an extra value would shift this number.
             EXPECT_EQ(copy.id, QStringLiteral("00000000-0000-0000-0000-000000000001"));
             EXPECT_EQ(copy.name, QStringLiteral("Email Copy"));
             EXPECT_EQ(copy.engine, Format::clean);
             EXPECT_EQ(copy.prompt, builtInPrompt(3));
             EXPECT_EQ(copy.symbolName, QStringLiteral("envelope"));
             EXPECT_FALSE(copy.isBuiltIn);
             // The harness clock stands still at libraryNow(), so the time can be compared
             // exactly, even after a trip through the file.
             EXPECT_EQ(copy.createdAt, libraryNow());
             // Duplicating does not select the copy; clean stays active.
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("clean"));
         }},
        {"translate to meeting leaves no notes language; meeting to translate keeps it as the target",
         [](LibraryHarness&, FormatLibrary& l) {
             l.addUserFormat(userFormat("T", "T", Format::translate, QStringLiteral("fr")));
             l.addUserFormat(userFormat("M", "M", Format::meeting, QStringLiteral("de")));
             // The language field serves both engines with different meanings. For T the
             // translation target fr is dropped, as it would otherwise turn into the language of
             // the notes.
             l.setEngine(Format::meeting, QStringLiteral("T"));
             l.setEngine(Format::translate, QStringLiteral("M"));
         },
         true,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.format(QStringLiteral("T")).engine, Format::meeting);
             EXPECT_EQ(h.format(QStringLiteral("T")).sessionNotesLanguage(), std::nullopt);
             // The argument en differs from the stored de on purpose, so the answer must come from
             // the format itself.
             EXPECT_EQ(h.format(QStringLiteral("M")).translationTarget(QStringLiteral("en")), QStringLiteral("de"));
         }},
        {"an engine change for a built-in or to the same engine writes nothing",
         [](LibraryHarness&, FormatLibrary& l) {
             EXPECT_TRUE(landed(l, l.setEngine(Format::meeting, QStringLiteral("clean"))));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_FALSE(h.fileExists());
             EXPECT_EQ(h.format(QStringLiteral("clean")).engine, Format::clean);
         }},
        {"an engine change of the active format rewrites the snapshot",
         [](LibraryHarness&, FormatLibrary& l) {
             l.addUserFormat(userFormat("U", "U", Format::clean));
             l.chooseFormat(QStringLiteral("U"));
             // U starts with the clean engine, so the mode goes from cleanup to raw while the
             // active id stays the same. The snapshot has to follow the engine and not just a
             // change of id.
             l.setEngine(Format::verbatim, QStringLiteral("U"));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatEngine(), Format::verbatim);
             EXPECT_EQ(h.settings->llmMode(), LLMMode::raw);
         }},
        {"switching to sessions after the last session format was deleted makes meeting active",
         [](LibraryHarness& h, FormatLibrary& l) {
             l.addUserFormat(userFormat("S", "S", Format::meeting));
             // Set directly, so that the remembered id points at S without S having been active.
             // The delete below then has no active format to replace.
             h.settings->setLastSessionFormatID(QStringLiteral("S"));
             l.deleteUserFormat(QStringLiteral("S"));
             EXPECT_EQ(h.settings->lastSessionFormatID(), QStringLiteral("S"));  // not touched by the delete
             EXPECT_TRUE(l.activateLastFormat(CaptureProfile::session));
         },
         false,
         [](LibraryHarness& h, const QStringList&) {
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("meeting"));
             EXPECT_EQ(h.settings->activeFormatEngine(), Format::meeting);
             // The remembered id is repaired by the activation: S no longer resolves, the session
             // profile falls back to meeting, and that id is stored in its place.
             EXPECT_EQ(h.settings->lastSessionFormatID(), QStringLiteral("meeting"));
         }},
        {"switching to the profile whose format is already active answers false and writes nothing",
         [](LibraryHarness& h, FormatLibrary& l) {
             l.chooseFormat(QStringLiteral("meeting"));
             const QJsonObject before = h.defaults.values();
             // Attached after chooseFormat, whose own change would otherwise be counted. Comparing
             // all stored values as well catches writes that emit no such signal.
             QSignalSpy spy(h.settings.get(), &AppSettings::activeFormatIDChanged);
             EXPECT_FALSE(l.activateLastFormat(CaptureProfile::session));
             EXPECT_EQ(h.defaults.values(), before);
             EXPECT_EQ(spy.count(), 0);
         },
         false, [](LibraryHarness&, const QStringList&) {}},
        {"an active id that names no format reads as clean until the next sync",
         [](LibraryHarness& h, FormatLibrary&) { h.settings->setActiveFormatID(QStringLiteral("gone")); },
         false,
         [](LibraryHarness& h, const QStringList&) {
             // Reading falls back without repairing anything: the setting still says gone on the
             // next line, and the explicit sync is what stores clean.
             EXPECT_EQ(h.library->activeFormat().id, QStringLiteral("clean"));
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("gone"));
             h.library->syncActiveFormatToSettings();
             EXPECT_EQ(h.settings->activeFormatID(), QStringLiteral("clean"));
         }},
        {"a retired active id reads as its replacement",
         [](LibraryHarness& h, FormatLibrary&) { h.settings->setActiveFormatID(QStringLiteral("doctor")); },
         false,
         [](LibraryHarness& h, const QStringList&) { EXPECT_EQ(h.library->activeFormat().id, QStringLiteral("meeting")); }},
        {"edits of a user format survive a restart, the active one's prompt reaches the snapshot",
         [](LibraryHarness&, FormatLibrary& l) {
             l.addUserFormat(userFormat("U", "U", Format::translate));
             l.chooseFormat(QStringLiteral("U"));
             // Sets all four editable fields at once, so a field lost in saving or loading shows
             // up after the restart.
             l.updateFormat(QStringLiteral("U"), QStringLiteral("Renamed"), QStringLiteral("bolt"),
                            QStringLiteral("New prompt"), std::optional<QString>(QStringLiteral("ja")));
         },
         true,
         [](LibraryHarness& h, const QStringList& log) {
             const OutputFormat& u = h.format(QStringLiteral("U"));
             EXPECT_EQ(u.name, QStringLiteral("Renamed"));
             EXPECT_EQ(u.symbolName, QStringLiteral("bolt"));
             EXPECT_EQ(u.prompt, QStringLiteral("New prompt"));
             EXPECT_EQ(u.outputLanguageOverride, QStringLiteral("ja"));
             EXPECT_EQ(h.settings->activeFormatPrompt(), QStringLiteral("New prompt"));
             // The restart found the snapshot in agreement and the file readable.
             EXPECT_TRUE(log.isEmpty()) << log.join(QLatin1Char('\n')).toStdString();
         }},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryHarness h;
        // This reference is used up to the end of act; after a restart the checks go through
        // h.library.
        FormatLibrary& library = h.startMigrated();
        // Created after the start, so its log lines stay out, but before the edits and a possible
        // restart, whose lines are wanted.
        LogCapture log;
        c.act(h, library);
        if (c.restart) h.restart();
        c.check(h, settingsLines(log));
    }
}

// The spies are attached once U exists, so the counts start at zero. They are cumulative: every
// later expectation includes the signals of the earlier steps.
TEST(FormatLibrary, ObserversHearOnlyRealChanges) {
    LibraryHarness h;
    FormatLibrary& library = h.startMigrated();
    library.addUserFormat(userFormat("U", "U", Format::clean));
    QSignalSpy users(&library, &FormatLibrary::userFormatsChanged);
    QSignalSpy formats(&library, &FormatLibrary::formatsChanged);
    QSignalSpy overrides(&library, &FormatLibrary::overridesChanged);

    // The name is passed but equals the current one, so even a present argument must be compared
    // before it is announced.
    library.updateFormat(QStringLiteral("U"), QStringLiteral("U"), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(users.count(), 0);
    EXPECT_EQ(formats.count(), 0);
    // Each changed field is its own change.
    library.updateFormat(QStringLiteral("U"), QStringLiteral("V"), QStringLiteral("bolt"), std::nullopt, std::nullopt);
    // Name and symbol went from U to V and to bolt, which makes two changes of the user list,
    // while the combined list is announced once for the whole call.
    EXPECT_EQ(users.count(), 2);
    EXPECT_EQ(formats.count(), 1);
    library.updateFormat(QStringLiteral("clean"), std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    // The overrides did change, from no entry for clean to an empty one, even though the visible
    // formats are equal.
    EXPECT_EQ(overrides.count(), 1);
    EXPECT_EQ(formats.count(), 1);  // an empty override shows nothing new
    library.resetToDefault(QStringLiteral("email"));
    // Email had no override to remove, so the count stays at 1.
    EXPECT_EQ(overrides.count(), 1);
}

TEST(FormatLibrary, TextModeIsRawExactlyForVerbatim) {
    LibraryHarness h;
    FormatLibrary& library = h.startMigrated();
    // A user format with the verbatim engine shows that the mode follows the engine and not the id
    // raw.
    library.addUserFormat(userFormat("V", "V", Format::verbatim));
    const std::pair<const char*, LLMMode> cases[] = {
        {"raw", LLMMode::raw},     {"clean", LLMMode::cleanup}, {"translate", LLMMode::cleanup},
        {"email", LLMMode::cleanup}, {"meeting", LLMMode::cleanup}, {"V", LLMMode::raw},
    };
    for (const auto& [id, mode] : cases) {
        library.chooseFormat(QLatin1String(id));
        // The rows switch the mode back and forth: raw to clean must turn it to cleanup, and
        // meeting to V must turn it back to raw, so a mode left over from the row before fails.
        EXPECT_EQ(h.settings->llmMode(), mode) << id;
        EXPECT_EQ(h.settings->activeFormatEngine(), library.activeFormat().engine) << id;
    }
}

TEST(FormatLibrary, ProfilesMatchAndResolveByEngineAlone) {
    // Carries the id of a built-in quick format but a meeting engine. Code that decided the
    // profile by id would sort it wrongly.
    OutputFormat sessionClean = userFormat("clean", "Notes under a quick id", Format::meeting);
    const QList<OutputFormat> builtIns = OutputFormat::builtIns();
    const QList<OutputFormat> onlyUsers{userFormat("A", "A", Format::translate), userFormat("B", "B", Format::meeting)};
    struct Case {
        const char* what;
        CaptureProfile profile;
        const char* lastID;
        QList<OutputFormat> formats;
        std::optional<QString> resolved;
    };
    // Retired ids are translated first and then tested against the profile. So lecture becomes
    // meeting, which fits sessions; for quick captures it does not fit, and clean is used. Without
    // clean in the list another format of the profile is taken, here A, and without any such
    // format there is no result.
    const Case cases[] = {
        {"lecture for sessions", CaptureProfile::session, "lecture", builtIns, QStringLiteral("meeting")},
        {"lecture for quick captures", CaptureProfile::quick, "lecture", builtIns, QStringLiteral("clean")},
        {"bullets for quick captures", CaptureProfile::quick, "bullets", builtIns, QStringLiteral("clean")},
        {"a quick format asked for sessions", CaptureProfile::session, "email", builtIns, QStringLiteral("meeting")},
        {"a gone id, no fallback", CaptureProfile::quick, "gone", onlyUsers, QStringLiteral("A")},
        {"no format of the profile", CaptureProfile::session, "gone", {onlyUsers[0]}, std::nullopt},
        {"empty list", CaptureProfile::quick, "clean", {}, std::nullopt},
        {"a meeting format under the id clean", CaptureProfile::session, "clean", {sessionClean}, QStringLiteral("clean")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormatLibrary::resolveFormatID(c.profile, QLatin1String(c.lastID), c.formats), c.resolved);
    }
    // The id matches but the engine belongs to sessions, so there is no match, not even for the
    // familiar id clean.
    EXPECT_FALSE(FormatLibrary::matchFormat(QStringLiteral("clean"), CaptureProfile::quick, {sessionClean}));

    LibraryHarness h;
    FormatLibrary& library = h.startMigrated();
    library.addUserFormat(sessionClean);
    QStringList sessionIDs;
    for (const OutputFormat& f : library.formats(CaptureProfile::session)) sessionIDs << f.id;
    // addUserFormat leaves the taken id clean as it is. Built-ins come before user formats in the
    // filtered list.
    EXPECT_EQ(sessionIDs, (QStringList{QStringLiteral("meeting"), QStringLiteral("clean")}));
    // The six built-ins without meeting. The added format shares its id with one of them but must
    // neither join nor displace it.
    EXPECT_EQ(library.formats(CaptureProfile::quick).size(), 5);
}

// ---- Faults -----------------------------------------------------------------------------

TEST(FormatLibrary, AnUnreadableFileIsSetAsideAndTheNextEditWritesAnew) {
    // The three stages at which reading can fail: parsing, a required key and a single record. One
    // bad record rejects the whole file, and in the second case the readable override for email is
    // not applied either.
    const std::pair<const char*, QByteArray> cases[] = {
        {"not JSON", "{\"overrides\":{"},
        {"no userFormats", R"({"overrides":{"email":{"name":"Mail"}}})"},
        {"one record with a date in another form",
         R"({"overrides":{},"userFormats":[{"id":"A","name":"A","symbolName":"star","prompt":"p","engine":"clean",)"
         R"("isBuiltIn":false,"createdAt":"2026-03-14 09:26:53"}]})"},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        LibraryHarness h;
        // The first start takes care of the one-time steps, so the restart below meets settings
        // that are already migrated and the log holds nothing but the load failure.
        h.startMigrated();
        h.writeFile(bytes);
        LogCapture log;
        h.restart();
        EXPECT_EQ(h.library->formats(), OutputFormat::builtIns());
        // Saving stays allowed because the unreadable bytes were kept under another name.
        EXPECT_FALSE(h.library->savesBlocked());
        const QStringList lines = settingsLines(log);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FormatLibrary load (first launch/corrupt): ")));

        const QStringList backups = storeBackupFiles(h.filePath());
        ASSERT_EQ(backups.size(), 1);
        QFile backup(backups[0]);
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(backup.readAll(), bytes);
        // The file was moved away and loading put nothing in its place; the next edit creates it.
        EXPECT_FALSE(h.fileExists());

        EXPECT_TRUE(landed(*h.library, h.library->addUserFormat(userFormat("N", "N", Format::clean))));
        QString error;
        EXPECT_TRUE(FormatLibrary::decodeFile(h.fileBytes(), error));
        // Still one: the new file is readable, so the write has nothing to set aside.
        EXPECT_EQ(storeBackupFiles(h.filePath()).size(), 1);
    }
}

TEST(FormatLibrary, AFileThatCannotBeSetAsideIsNeverOverwritten) {
    LibraryHarness h;
    const QByteArray bytes = "not a library";
    // Written before the library starts, because the load is the step that must find it
    // unreadable.
    h.writeFile(bytes);
    // The backup's name is taken, so neither a move nor a copy can keep the file.
    ASSERT_TRUE(QDir().mkpath(storeBackupPath(h.filePath(), libraryNow())));
    // The harness clock is fixed, so the load arrives at exactly the backup path occupied above.
    // With a moving clock the name would be free and the file would be set aside.
    h.startMigrated();
    EXPECT_TRUE(h.library->savesBlocked());
    LogCapture log;
    EXPECT_FALSE(landed(*h.library, h.library->addUserFormat(userFormat("N", "N", Format::clean))));
    EXPECT_FALSE(h.library->lastPersistSucceeded());
    EXPECT_EQ(h.library->formats().size(), 7);  // kept in memory
    // The refused save must leave the old bytes untouched, since they are the sole copy of the
    // data.
    EXPECT_EQ(h.fileBytes(), bytes);
    EXPECT_TRUE(log.contains(QStringLiteral("FormatLibrary persist skipped")));
}

TEST(FormatLibrary, AFailedWriteIsLoggedAndReported) {
    LibraryHarness h;
    FormatLibrary& library = h.startMigrated();
    ASSERT_TRUE(landed(library, library.addUserFormat(userFormat("A", "A", Format::clean))));
    // Holds the state with the name A, for comparison with what is written after the recovery.
    const QByteArray before = h.fileBytes();
    // A folder in the file's place: no write can replace it, whoever runs the test.
    ASSERT_TRUE(QFile::remove(h.filePath()));
    // The path has to be free first, as a folder cannot be made where a file of that name exists.
    ASSERT_TRUE(QDir().mkpath(h.filePath()));
    LogCapture log;
    EXPECT_FALSE(landed(library, library.updateFormat(QStringLiteral("A"), QStringLiteral("B"), std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_FALSE(library.lastPersistSucceeded());
    // A failed write does not roll the edit back; memory runs ahead of the disk until a later
    // write succeeds.
    EXPECT_EQ(h.format(QStringLiteral("A")).name, QStringLiteral("B"));
    const QStringList lines = settingsLines(log);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("FormatLibrary persist failed: ")));
    // Once the way is clear again the next edit writes the whole state.
    ASSERT_TRUE(QDir(h.filePath()).removeRecursively());
    // Passes just the symbol. The name B from the failed edit must come from memory, which is why
    // the file then differs from the earlier bytes.
    EXPECT_TRUE(landed(library, library.updateFormat(QStringLiteral("A"), std::nullopt, QStringLiteral("bolt"), std::nullopt, std::nullopt)));
    EXPECT_TRUE(library.lastPersistSucceeded());
    EXPECT_NE(h.fileBytes(), before);
}

TEST(FormatLibrary, AnUnwritableFolderKeepsEditsInMemory) {
    QTemporaryDir parent;
    // A regular file stands where a parent folder is needed, so creating anything below it fails
    // regardless of the user's permissions.
    const QString notAFolder = parent.filePath(QStringLiteral("plain-file"));
    {
        // Opening for writing creates the file, and the inner scope closes it before the library
        // uses the path.
        QFile f(notAFolder);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    InMemoryUserDefaults defaults;
    auto settings = makeSettings(defaults);
    FormatLibrary library(*settings, notAFolder + QStringLiteral("/Murmurbridge"));
    LogCapture log;
    // The copy is made and its id returned even though it cannot be stored; failure to save is
    // reported separately.
    EXPECT_FALSE(library.duplicate(QStringLiteral("email")) == std::nullopt);
    // The outcome of the write is settled after this call, so it has to come before
    // lastPersistSucceeded() and the log check.
    library.waitForWrites();
    EXPECT_FALSE(library.lastPersistSucceeded());
    EXPECT_EQ(library.formats().size(), 7);
    EXPECT_TRUE(log.contains(QStringLiteral("FormatLibrary persist failed: ")));
}

TEST(FormatLibrary, AUserFormatWithATakenIDGetsANewOne) {
    LibraryHarness h;
    // A record template; rec fills in id and name, the two fields that matter here, and the rest
    // is valid so that no record is rejected for another reason.
    const QByteArray record = R"({"id":"%1","name":"%2","symbolName":"star","prompt":"p","engine":"clean",)"
                              R"("isBuiltIn":false,"createdAt":"2026-03-14T09:26:53Z"})";
    const auto rec = [&](const char* id, const char* name) {
        return QString::fromUtf8(record).arg(QLatin1String(id), QLatin1String(name)).toUtf8();
    };
    h.startMigrated();
    // Two kinds of clash: Shadow takes the id of a built-in, and Second repeats the id of First.
    h.writeFile(R"({"overrides":{},"userFormats":[)" + rec("clean", "Shadow") + "," + rec("U", "First") + "," +
                rec("U", "Second") + "]}");
    LogCapture log;
    h.restart();
    QStringList ids;
    for (const OutputFormat& f : h.library->userFormats()) ids << f.id;
    // The earlier holder keeps its id, so First remains U. Replacements are drawn in file order:
    // Shadow gets the one ending in 1, Second the one ending in 2.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("00000000-0000-0000-0000-000000000001"), QStringLiteral("U"),
                                QStringLiteral("00000000-0000-0000-0000-000000000002")}));
    // One line for each replaced id. A third would mean that the load reported something else as
    // well.
    EXPECT_EQ(settingsLines(log).size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("FormatLibrary: user format id clean is already taken")));
    // Each can be picked now, and the next write stores the new ids.
    h.library->chooseFormat(QStringLiteral("00000000-0000-0000-0000-000000000002"));
    EXPECT_EQ(h.library->activeFormat().name, QStringLiteral("Second"));
    // Email has no override, so this changes no format; it is here for the write it causes.
    h.library->resetToDefault(QStringLiteral("email"));
    EXPECT_TRUE(h.fileBytes().contains("00000000-0000-0000-0000-000000000002"));
}
