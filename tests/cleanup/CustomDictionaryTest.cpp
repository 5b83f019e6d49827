/*
 * Runs the dictionary against real files in a temporary folder and checks both its list in memory
 * and the bytes on disk. Changes go through add, update, remove and import, and a second
 * dictionary opened on the same path shows what a restart would read. Stored files carry numeric
 * dates, while exports carry text dates; import takes both, but loading the stored file does not.
 * The later tests cover refused imports, stored files that cannot be read, and saves that fail,
 * where neither the user's entries nor the old file may be lost.
 */
#include "cleanup/CustomDictionary.h"

#include "platform/stores/StoreFileQuarantine.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mb;
using namespace mb::test;

namespace {

using Entry = CustomDictionary::Entry;

// Takes either letter case and no braces. Malformed text would give a null id rather than an
// error.
QUuid uuid(const char* text) { return QUuid::fromString(QLatin1String(text)); }

// 2026-01-14T10:22:33.25Z
const QDateTime kNow(QDate(2026, 1, 14), QTime(10, 22, 33, 250), QTimeZone::utc());
// The same moment as kNow, in seconds since 2001-01-01 UTC. A quarter second is exact in binary,
// so the tests can compare with plain equality.
const double kNowSeconds = 790078953.25;

// Each test gets its own folder, so no stored file or backup carries over from one test to the
// next.
class CustomDictionaryTest : public ::testing::Test {
protected:
    QString store() const { return dir.filePath(QStringLiteral("custom-dictionary.json")); }
    // Reads the stored file anew on each call, so comparing open()->entries() with a live
    // dictionary shows whether a change reached the disk. The clock refers to the fixture's now,
    // so the dictionary must not outlive the fixture.
    std::unique_ptr<CustomDictionary> open() {
        return std::make_unique<CustomDictionary>(store(), [this] { return now; });
    }
    // The counter gives each import a new file name, so several imports in one test don't
    // overwrite each other's input.
    QString importFile(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("import-%1.json").arg(++imports));
        writeFile(path, bytes);
        return path;
    }

    QTemporaryDir dir;
    // Decides the creation date of added entries and the name of a backup, which makes both
    // predictable.
    QDateTime now = kNow;
    int imports = 0;
};

// The fraction .125 is exact in binary and survives the trip through JSON unchanged. The id is in
// lower case here and must come out in upper case.
const Entry kA{QStringLiteral("kubernetes"), QStringLiteral("Kubernetes"),
               uuid("0f8fad5b-d9cb-469f-a165-70867728950e"), 700000000.125};
// A negative date lies before 2001, which shows that the sign is kept and which way rounding goes.
const Entry kB{QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge"),
               uuid("7C9E6679-7425-40DE-944B-E07FC1F90AE7"), -31.5};

}  // namespace

TEST_F(CustomDictionaryTest, StoredFileIsCompactNewestFirstWithUpperCaseIdsAndNumericDates) {
    auto d = open();
    d->setEntries({kA, kB});
    d->save();
    // Compares the bytes, so key order and the absence of white space count as part of the format.
    EXPECT_EQ(readFile(store()),
              QByteArray(R"([{"createdAt":700000000.125,"id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                         R"("original":"kubernetes","replacement":"Kubernetes"},)"
                         R"({"createdAt":-31.5,"id":"7C9E6679-7425-40DE-944B-E07FC1F90AE7",)"
                         R"("original":"murmur bridge","replacement":"Murmurbridge"}])"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(store()).constData(), &st), 0);
    // The mask removes the file type but keeps the special bits, so the check demands exactly read
    // and write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    d->add(QStringLiteral("kubernetes"), QStringLiteral("K8s"));
    // This reference points into the list, so it must not be used once setEntries below has
    // replaced the entries.
    const Entry& added = d->entries().front();
    EXPECT_EQ(added.createdAt, kNowSeconds);
    EXPECT_EQ(added.createdAtDate(), kNow);
    EXPECT_FALSE(added.id.isNull());
    const QJsonArray stored = QJsonDocument::fromJson(readFile(store())).array();
    ASSERT_EQ(stored.size(), 3);  // the same original twice is allowed
    // QUuid prints lower case, so the expected text is raised to upper case to match the file.
    EXPECT_EQ(stored[0].toObject().value(QStringLiteral("id")).toString(),
              added.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(stored[0].toObject().value(QStringLiteral("createdAt")).toDouble(), kNowSeconds);

    // Clearing is an empty list and a save.
    d->setEntries({});
    d->save();
    EXPECT_EQ(readFile(store()), QByteArray("[]"));

    // A copy of the stored file reads back exactly, fractions included.
    d->setEntries({kA, kB});
    d->save();
    EXPECT_EQ(open()->entries(), (QList<Entry>{kA, kB}));
}

TEST_F(CustomDictionaryTest, FirstLaunchLogsOnceAndWritesNothingUntilAChange) {
    // Must exist before the dictionary is opened, because loading and its log message happen
    // during construction.
    test::LogCapture log;
    auto d = open();
    EXPECT_TRUE(d->entries().isEmpty());
    ASSERT_EQ(log.entries(QStringLiteral("settings")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load custom dictionary (first launch or corrupt file)")));
    EXPECT_FALSE(QFileInfo::exists(store()));
    EXPECT_TRUE(storeBackupFiles(store()).isEmpty());  // a missing file is not set aside

    d->update(QUuid::createUuid(), QStringLiteral("a"), QStringLiteral("b"));  // unknown id: no save
    EXPECT_FALSE(QFileInfo::exists(store()));
    d->remove(QUuid::createUuid());  // always rewrites
    // The file did not exist before this call, so its presence shows that remove saves even when
    // no id matches.
    EXPECT_EQ(readFile(store()), QByteArray("[]"));
}

TEST_F(CustomDictionaryTest, UpdateKeepsIdDateAndPlaceAndRemoveRewritesTheFile) {
    auto d = open();
    // The same entry stands in the list twice, to tell "the first with this id" apart from "all
    // with this id".
    d->setEntries({kA, kB, kA});
    int changes = 0;
    QObject::connect(d.get(), &CustomDictionary::entriesChanged, [&] { ++changes; });
    d->update(kA.id, QStringLiteral("kube"), QStringLiteral("Kube"));
    EXPECT_EQ(changes, 2);  // the original, then the replacement
    Entry changed = kA;
    changed.original = QStringLiteral("kube");
    changed.replacement = QStringLiteral("Kube");
    EXPECT_EQ(d->entries(), (QList<Entry>{changed, kB, kA}));  // only the first with the id
    EXPECT_EQ(open()->entries(), d->entries());

    // Unlike update, remove takes out both entries with the id: the changed one in front and the
    // untouched one at the end.
    d->remove(kA.id);
    EXPECT_EQ(d->entries(), QList<Entry>{kB});
    // With the file gone, the reload below can find kB only if the next remove writes it again.
    QFile::remove(store());
    d->remove(kA.id);  // nothing matches, the file is written all the same
    EXPECT_EQ(open()->entries(), QList<Entry>{kB});
}

TEST_F(CustomDictionaryTest, SearchIsALowerCasedSubstringOfEitherTextAndTheQueryIsNotTrimmed) {
    auto d = open();
    const Entry c{QStringLiteral("GitHub"), QStringLiteral("github-actions"), QUuid::createUuid(), 1};
    d->setEntries({kA, kB, c});
    struct Case {
        const char* query;
        QList<Entry> found;
    };
    // "e" occurs in "kubernetes" and "murmur bridge" but in neither text of the third entry. A
    // single space matches only the two-word original, and " kubernetes" finds nothing because its
    // leading space is part of the search. An empty query returns the whole list in order.
    const Case cases[] = {
        {"", {kA, kB, c}},
        {"BRIDGE", {kB}},
        {"ACTIONS", {c}},
        {"e", {kA, kB}},
        {" ", {kB}},
        {" kubernetes", {}},
        {"zzz", {}},
    };
    for (const Case& k : cases) EXPECT_EQ(d->search(QString::fromUtf8(k.query)), k.found) << k.query;
    // The pairs follow the order of the list, original first.
    EXPECT_EQ(d->dictionaryTerms(), (QList<std::pair<QString, QString>>{{kA.original, kA.replacement},
                                                                         {kB.original, kB.replacement},
                                                                         {c.original, c.replacement}}));
}

TEST_F(CustomDictionaryTest, ExportIsIndentedSortedWithWholeSecondUtcDatesAndImportsBack) {
    auto d = open();
    d->setEntries({kA, kB});
    const QString text = d->exportJSON();
    // kB's date of -31.5 seconds is 23:59:28.5 on the last day of 2000, and the export drops the
    // half second, giving 23:59:28.
    EXPECT_EQ(text, QStringLiteral(R"([
    {
        "createdAt": "2023-03-08T20:26:40Z",
        "id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "original": "kubernetes",
        "replacement": "Kubernetes"
    },
    {
        "createdAt": "2000-12-31T23:59:28Z",
        "id": "7C9E6679-7425-40DE-944B-E07FC1F90AE7",
        "original": "murmur bridge",
        "replacement": "Murmurbridge"
    }
]
)"));
    // A second folder gives an empty dictionary. Imported into the first one, both entries would
    // be skipped as already known.
    QTemporaryDir other;
    CustomDictionary fresh(other.filePath(QStringLiteral("custom-dictionary.json")));
    // An empty optional means success; a refused import returns the reason as text.
    ASSERT_EQ(fresh.importJSON(importFile(text.toUtf8())), std::nullopt);
    Entry a = kA, b = kB;
    a.createdAt = 700000000;
    b.createdAt = -32;  // the fraction is dropped towards the past
    EXPECT_EQ(fresh.entries(), (QList<Entry>{a, b}));

    // No stored file means an empty list, which exports as an array with a line break inside. The
    // line break at the end is trimmed before comparing.
    EXPECT_EQ(CustomDictionary(other.filePath(QStringLiteral("none.json"))).exportJSON().trimmed(),
              QStringLiteral("[\n]"));
}

TEST_F(CustomDictionaryTest, ImportSkipsKnownOriginalsAndIdsOnlyAgainstTheOldEntries) {
    // The date goes in as raw JSON, so a caller passes 1 for a number and adds the quotes itself
    // for a text date.
    const auto entry = [](const char* original, const char* id, const char* createdAt) {
        return QStringLiteral(R"({"id":"%1","original":"%2","replacement":"R","createdAt":%3})")
            .arg(QLatin1String(id), QString::fromUtf8(original), QLatin1String(createdAt));
    };
    // The id of kA as it is printed, used both to provoke a clash and to recognise the old entry
    // in the results.
    const char* idA = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const char* id1 = "11111111-1111-4111-8111-111111111111";
    const char* id2 = "22222222-2222-4222-8222-222222222222";
    const char* id3 = "33333333-3333-4333-8333-333333333333";
    struct Case {
        const char* name;
        QStringList file;
        QList<std::pair<QString, QString>> kept;  // original, id, in list order after the import
    };
    // Duplicates are judged against the list as it was before the import. That is why two new
    // entries named "twice" are both kept, while one "KUBERNETES" is dropped because of the old
    // "kubernetes".
    const Case cases[] = {
        {"an original that differs only in letter case is skipped",
         {entry("KUBERNETES", id1, "1")}, {}},
        {"a new original under a known id is skipped", {entry("new", idA, "1")}, {}},
        {"two new entries with the same original are both kept, in file order",
         {entry("twice", id1, "1"), entry("twice", id2, "2")},
         {{"twice", id1}, {"twice", id2}}},
        {"kept entries go first, a skipped one between them changes nothing",
         {entry("first", id1, "1"), entry("kubernetes", id3, "1"), entry("second", id2, "\"2026-01-14T10:22:33Z\"")},
         {{"first", id1}, {"second", id2}}},
        {"an empty array keeps nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without a stored file, so the reload at the end can only see what this
        // import saved.
        QFile::remove(store());
        auto d = open();
        d->setEntries({kA});
        const QString file = importFile(QByteArray("[") + c.file.join(QLatin1Char(',')).toUtf8() + "]");
        ASSERT_EQ(d->importJSON(file), std::nullopt);
        QList<std::pair<QString, QString>> got;
        for (const Entry& e : d->entries()) got.append({e.original, e.id.toString(QUuid::WithoutBraces).toUpper()});
        QList<std::pair<QString, QString>> expected = c.kept;
        // The old entry comes last, because kept entries are placed in front of the existing list.
        expected.append({kA.original, QString::fromLatin1(idA)});
        EXPECT_EQ(got, expected);
        EXPECT_EQ(open()->entries(), d->entries());  // saved, also when nothing was kept
    }

    // Dates: a number as stored, or internet date-time text with "Z" or an offset.
    auto d = open();
    // The file still holds the list from the last case, so it is emptied to leave only the three
    // imported entries.
    d->setEntries({});
    ASSERT_EQ(d->importJSON(importFile("[" + entry("z", id1, "\"2026-01-14T10:22:33Z\"").toUtf8() + "," +
                                       entry("o", id2, "\"2026-01-14T12:22:33+02:00\"").toUtf8() + "," +
                                       entry("n", id3, "-0.5").toUtf8() + "]")),
              std::nullopt);
    ASSERT_EQ(d->entries().size(), 3);
    EXPECT_EQ(d->entries()[0].createdAt, 790078953.0);
    // 12:22:33 at two hours ahead of UTC is 10:22:33 UTC, the same second as the entry before it.
    EXPECT_EQ(d->entries()[1].createdAt, 790078953.0);
    EXPECT_EQ(d->entries()[2].createdAt, -0.5);
}

TEST_F(CustomDictionaryTest, ARefusedImportChangesNothing) {
    // An entry left open after its replacement; each case adds its own date, or a wrong key, and
    // closes the object.
    const QByteArray good = R"({"id":"11111111-1111-4111-8111-111111111111","original":"o","replacement":"r",)";
    // An empty array padded with spaces is valid JSON, so only its size, ten bytes over the limit,
    // can be the reason for refusing it.
    QByteArray huge(CustomDictionary::maxImportBytes + 10, ' ');
    huge[0] = '[';
    huge[huge.size() - 1] = ']';
    // A repeatable pattern: 7919 is odd, so each run of 256 steps yields all byte values once,
    // zero first.
    QByteArray binary;
    for (int i = 0; i < 4096; ++i) binary.append(char((i * 7919) & 0xFF));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* error;  // the exact reason, where the file's own text is in it
    };
    // In the first case a valid entry comes before the bad one, which shows that an import is
    // taken whole or not at all. Cases with a null error only need some reason, since their
    // wording is not pinned.
    const Case cases[] = {
        {"a date in neither form", "[" + good + R"("createdAt":"2026-01-14T10:22:33Z"},)" + good +
                                       R"("createdAt":"yesterday"}])",
         R"(Expected an ISO-8601 date or a Double, got "yesterday")"},
        {"fractional seconds", "[" + good + R"("createdAt":"2026-01-14T10:22:33.5Z"}])",
         R"(Expected an ISO-8601 date or a Double, got "2026-01-14T10:22:33.5Z")"},
        {"no designator", "[" + good + R"("createdAt":"2026-01-14T10:22:33"}])",
         R"(Expected an ISO-8601 date or a Double, got "2026-01-14T10:22:33")"},
        {"an impossible day", "[" + good + R"("createdAt":"2026-02-30T10:22:33Z"}])",
         R"(Expected an ISO-8601 date or a Double, got "2026-02-30T10:22:33Z")"},
        {"not JSON", "kubernetes -> Kubernetes", nullptr},
        {"an object at the top", "{\"entries\":[]}", nullptr},
        {"a missing key", "[" + good + "\"created\":1}]", nullptr},
        {"an id that is no UUID", R"([{"id":"42","original":"o","replacement":"r","createdAt":1}])", nullptr},
        {"a date past the year 9999", "[" + good + R"("createdAt":1e300}])", nullptr},
        {"binary", binary, nullptr},
        {"huge", huge, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = open();
        d->setEntries({kA});
        d->save();
        // Taken after the save, so the comparison below catches a refused import that still
        // rewrites the file.
        const QByteArray before = readFile(store());
        const auto error = d->importJSON(importFile(c.bytes));
        ASSERT_TRUE(error.has_value());
        if (c.error) {
            EXPECT_EQ(*error, QString::fromUtf8(c.error));
        }
        EXPECT_EQ(d->entries(), QList<Entry>{kA});
        EXPECT_EQ(readFile(store()), before);
    }
    auto d = open();
    // A path with no file and a path that is a folder must both come back as an error.
    EXPECT_TRUE(d->importJSON(dir.filePath(QStringLiteral("missing.json"))).has_value());
    EXPECT_TRUE(d->importJSON(dir.path()).has_value());
}

TEST_F(CustomDictionaryTest, AnUnreadableFileIsSetAsideBeforeTheNextSave) {
    // An export copied over the stored file: text dates do not load.
    const QByteArray unreadable = R"([{"createdAt":"2026-01-14T10:22:33Z","id":"0F8FAD5B-D9CB-469F-A165-70867728950E",)"
                                  R"("original":"kubernetes","replacement":"Kubernetes"}])";
    writeFile(store(), unreadable);
    test::LogCapture log;
    auto d = open();
    EXPECT_TRUE(d->entries().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load custom dictionary (first launch or corrupt file)")));
    EXPECT_FALSE(QFileInfo::exists(store()));
    // The backup name follows from the store path and the time of opening, so the fixed clock lets
    // the test work it out.
    const QString backup = storeBackupPath(store(), kNow);
    EXPECT_EQ(readFile(backup), unreadable);

    d->add(QStringLiteral("a"), QStringLiteral("b"));
    // Moving the old file away left the path free, so this save goes through and the new file
    // holds just the added entry.
    EXPECT_EQ(open()->entries().size(), 1);
    // Later saves must leave the backup alone, as it is the only copy of the unreadable content.
    EXPECT_EQ(readFile(backup), unreadable);
    EXPECT_FALSE(d->lastPersistenceError().has_value());
}

TEST_F(CustomDictionaryTest, AFileThatCannotBeSetAsideIsNeverSavedOver) {
    const QByteArray unreadable = "[{";
    writeFile(store(), unreadable);
    // A backup of that name is never overwritten, so the file can be neither moved nor copied.
    writeFile(storeBackupPath(store(), kNow), "older backup");
    auto d = open();
    // The block is already in place after opening, before a change is made.
    EXPECT_TRUE(d->saveBlocked());
    d->add(QStringLiteral("a"), QStringLiteral("b"));
    // The new entry stays in memory although it cannot be stored, while the file keeps its old
    // bytes and the error tells the user.
    EXPECT_EQ(d->entries().size(), 1);
    EXPECT_EQ(readFile(store()), unreadable);
    EXPECT_EQ(d->lastPersistenceError(), QStringLiteral("Dictionary could not be saved"));
}

TEST_F(CustomDictionaryTest, ASaveUnderARegularFileFailsKeepsTheChangeAndSaysSo) {
    // Not even root can create a file below a regular file.
    const QString blocker = dir.filePath(QStringLiteral("not-a-folder"));
    writeFile(blocker, "x");
    CustomDictionary d(blocker + QStringLiteral("/custom-dictionary.json"));
    int errorChanges = 0;
    // Connected before the first add, so that the change from no error to an error is counted.
    QObject::connect(&d, &CustomDictionary::lastPersistenceErrorChanged, [&] { ++errorChanges; });
    test::LogCapture log;
    d.add(QStringLiteral("kubernetes"), QStringLiteral("Kubernetes"));
    EXPECT_EQ(d.entries().size(), 1);
    EXPECT_EQ(d.lastPersistenceError(), QStringLiteral("Dictionary could not be saved"));
    // Only the start of the message is checked, because what follows the colon is not pinned here.
    EXPECT_TRUE(log.contains(QStringLiteral("Save failed: ")));
    d.add(QStringLiteral("again"), QStringLiteral("Again"));
    EXPECT_EQ(errorChanges, 1);  // the same failure is not announced twice
    // The failed saves must not replace or alter the file that stands in the way.
    EXPECT_EQ(readFile(blocker), QByteArray("x"));
}
