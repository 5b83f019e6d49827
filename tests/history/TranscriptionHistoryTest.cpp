#include "platform/stores/StoreFileQuarantine.h"
#include "history/TranscriptionHistory.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>

namespace mb {
namespace {

using Entry = TranscriptionHistory::Entry;

const QDateTime loadTime(QDate(2026, 3, 1), QTime(9, 30, 0), QTimeZone::utc());

Entry entry(const QString& text, const QString& raw = {}, const QString& mode = QStringLiteral("cleanup")) {
    Entry e;
    e.id = QUuid::createUuid();
    e.text = text;
    e.rawText = raw.isEmpty() ? text : raw;
    e.timestamp = loadTime;
    e.language = QStringLiteral("en");
    e.mode = mode;
    return e;
}

QByteArray readFile(const QString& path) { return test::readFile(path); }

void writeFile(const QString& path, const QByteArray& bytes) { ASSERT_TRUE(test::writeFile(path, bytes)); }

QJsonArray fileArray(const QString& path) { return QJsonDocument::fromJson(readFile(path)).array(); }

class TranscriptionHistoryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("history.json")); }
    std::unique_ptr<TranscriptionHistory> open() {
        return std::make_unique<TranscriptionHistory>(file(), [] { return loadTime; });
    }
};

TEST_F(TranscriptionHistoryTest, DatesAreSecondsSince2001) {
    const QDateTime date(QDate(2001, 1, 1), QTime(0, 1, 0, 500), QTimeZone::utc());
    EXPECT_DOUBLE_EQ(TranscriptionHistory::referenceSeconds(date), 60.5);
    EXPECT_EQ(TranscriptionHistory::fromReferenceSeconds(60.5), date);
}

TEST_F(TranscriptionHistoryTest, SavedFileHoldsEveryFieldAndOnlyPresentOptionals) {
    auto history = open();
    Entry full = entry(QStringLiteral("Hello, world."), QStringLiteral("hello world"));
    full.appliedFormat = Format::translate;
    full.formatID = QStringLiteral("translate");
    full.degradedToRaw = true;
    full.failureReason = QStringLiteral("Translation failed — raw text used, not translated");
    full.partialCleanup = true;
    full.detectedLanguage = QStringLiteral("de");
    full.expectedLanguage = QStringLiteral("en");
    full.notes = QStringList{QStringLiteral("a")};
    full.actionItems = QStringList{};
    full.keyTerms = QStringList{QStringLiteral("k1"), QStringLiteral("k2")};
    full.cloudTextProvider = QStringLiteral("Codex (ChatGPT)");
    full.cloudTextAttemptedProvider = QStringLiteral("Claude Code");
    history->add(entry(QStringLiteral("plain")));
    history->add(full);
    history->waitForWrites();

    const QByteArray bytes = readFile(file());
    EXPECT_FALSE(bytes.contains('\n'));  // compact
    EXPECT_EQ(QFileInfo(file()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    ASSERT_EQ(array.size(), 2);
    const QJsonObject first = array[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("id")).toString(), full.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_DOUBLE_EQ(first.value(QStringLiteral("timestamp")).toDouble(),
                     TranscriptionHistory::referenceSeconds(loadTime));
    EXPECT_EQ(first.value(QStringLiteral("appliedFormat")).toString(), QStringLiteral("translate"));
    const QJsonObject plain = array[1].toObject();
    const QStringList keys = plain.keys();
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
              (QSet<QString>{"id", "text", "rawText", "timestamp", "language", "mode", "appliedFormat",
                             "degradedToRaw", "partialCleanup"}));

    // And back: a fresh store reads both entries exactly.
    auto reloaded = open();
    ASSERT_EQ(reloaded->entries().size(), 2);
    EXPECT_EQ(reloaded->entries()[0], full);
    EXPECT_EQ(reloaded->entries()[1], history->entries()[1]);
    EXPECT_EQ(reloaded->lastPersistenceError(), std::nullopt);
}

TEST_F(TranscriptionHistoryTest, KeepsTheNewest200AndLoadsLongerFilesWhole) {
    auto history = open();
    for (int i = 0; i < 201; ++i) history->add(entry(QString::number(i)));
    history->waitForWrites();
    ASSERT_EQ(history->entries().size(), 200);
    EXPECT_EQ(history->entries().front().text, QStringLiteral("200"));
    EXPECT_EQ(history->entries().back().text, QStringLiteral("1"));
    EXPECT_EQ(fileArray(file()).size(), 200);

    // A file written elsewhere with more entries is used as it stands until the next add.
    QList<Entry> many;
    for (int i = 0; i < 250; ++i) many << entry(QString::number(i));
    writeFile(file(), TranscriptionHistory::encodeEntries(many));
    auto longer = open();
    EXPECT_EQ(longer->entries().size(), 250);
    longer->add(entry(QStringLiteral("new")));
    EXPECT_EQ(longer->entries().size(), 200);
    EXPECT_EQ(longer->entries().front().text, QStringLiteral("new"));
}

struct DecodeCase {
    const char* name;
    const char* json;  // one entry object, spliced into an array
    bool readable;
    Format applied = Format::clean;
};

class HistoryDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HistoryDecodeTest, ReadsLeniently_WhereTheFileFormatAllowsIt_AndStrictlyElsewhere) {
    const DecodeCase& c = GetParam();
    QString error;
    const auto entries = TranscriptionHistory::decodeEntries(QByteArray("[") + c.json + "]", error);
    EXPECT_EQ(entries.has_value(), c.readable) << error.toStdString();
    if (entries && c.readable) {
        ASSERT_EQ(entries->size(), 1);
        EXPECT_EQ((*entries)[0].appliedFormat, c.applied);
        EXPECT_FALSE((*entries)[0].degradedToRaw);
        EXPECT_FALSE((*entries)[0].partialCleanup);
    }
}

#define BASE R"("id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","text":"t","rawText":"r","timestamp":1.5,"language":"en")"
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryDecodeTest,
    ::testing::Values(
        DecodeCase{"minimal", "{" BASE R"(,"mode":"raw"})", true},
        DecodeCase{"lecture", "{" BASE R"(,"mode":"raw","appliedFormat":"lecture"})", true, Format::meeting},
        DecodeCase{"unknown_format", "{" BASE R"(,"mode":"raw","appliedFormat":"poem"})", true, Format::clean},
        DecodeCase{"nulls", "{" BASE R"(,"mode":"raw","formatID":null,"degradedToRaw":null,"notes":null})", true},
        DecodeCase{"lowercase_id",
                   R"({"id":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","text":"t","rawText":"r","timestamp":2,"language":"en","mode":"raw"})",
                   true},
        DecodeCase{"unknown_key", "{" BASE R"(,"mode":"raw","future":42})", true},
        DecodeCase{"missing_mode", "{" BASE "}", false},
        DecodeCase{"bad_id", R"({"id":"nope","text":"t","rawText":"r","timestamp":1,"language":"en","mode":"raw"})",
                   false},
        DecodeCase{"timestamp_text", R"({"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","text":"t","rawText":"r","timestamp":"1","language":"en","mode":"raw"})",
                   false},
        DecodeCase{"flag_number", "{" BASE R"(,"mode":"raw","degradedToRaw":1})", false},
        DecodeCase{"notes_numbers", "{" BASE R"(,"mode":"raw","notes":[1]})", false},
        DecodeCase{"format_number", "{" BASE R"(,"mode":"raw","appliedFormat":3})", false},
        DecodeCase{"not_an_object", "7", false}),
    [](const auto& info) { return std::string(info.param.name); });
#undef BASE

TEST_F(TranscriptionHistoryTest, ACorruptFileIsSetAsideAndTheNextDictationIsStillKept) {
    const QByteArray corrupt = R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","text":"mine"}])";
    writeFile(file(), corrupt);
    test::LogCapture log;
    auto history = open();
    EXPECT_TRUE(history->entries().isEmpty());
    EXPECT_FALSE(history->saveBlocked());
    EXPECT_EQ(history->lastPersistenceError(),
              QStringLiteral("Your saved recordings could not be read. The file was kept as a backup."));
    const auto lines = log.entries(QStringLiteral("store"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("Store history.json unreadable (")));
    EXPECT_TRUE(lines[0].message.contains(QStringLiteral(" — moving it aside to history.json.corrupt-20260301T093000Z in ")));
    const QString backup = storeBackupPath(file(), loadTime);
    EXPECT_EQ(readFile(backup), corrupt);

    history->add(entry(QStringLiteral("after")));
    history->waitForWrites();
    EXPECT_EQ(fileArray(file()).size(), 1);
    EXPECT_EQ(readFile(backup), corrupt);
    EXPECT_EQ(history->lastPersistenceError(), std::nullopt);
}

// A stored date reads back exactly, or the file is refused (and set aside) before a save can
// write a different one: never an overflowed millisecond count.
TEST_F(TranscriptionHistoryTest, TimestampsOutsideTheDateRangeAreRefusedNeverRewritten) {
    const struct {
        const char* json;
        bool kept;
    } cases[] = {
        {"1e308", false}, {"-1e308", false}, {"1e17", false}, {"-1e17", false}, {"8.7e12", false},
        {"0", true},      {"60.5", true},    {"787672800.25", true}, {"-978307200", true}, {"8.6e12", true},
        {"-8.6e12", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        QFile::remove(file());
        for (const QString& backup : storeBackupFiles(file())) QFile::remove(backup);
        const QByteArray stored = QByteArray(R"([{"id":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","text":"t","rawText":"r","timestamp":)") +
                                  c.json + R"(,"language":"en","mode":"raw"}])";
        writeFile(file(), stored);
        test::LogCapture log;
        auto history = open();
        history->add(entry(QStringLiteral("next")));
        history->waitForWrites();
        const QJsonArray saved = fileArray(file());
        const double written = saved.last().toObject().value(QStringLiteral("timestamp")).toDouble();
        if (c.kept) {
            ASSERT_EQ(saved.size(), 2);
            EXPECT_EQ(written, QJsonDocument::fromJson("[" + QByteArray(c.json) + "]").array()[0].toDouble());
            EXPECT_TRUE(log.entries(QStringLiteral("store")).isEmpty());
        } else {
            ASSERT_EQ(saved.size(), 1);
            EXPECT_EQ(readFile(storeBackupPath(file(), loadTime)), stored);
            EXPECT_TRUE(log.contains(QStringLiteral("is outside the dates a history entry can hold")));
        }
    }
}

TEST_F(TranscriptionHistoryTest, WhenTheFileCannotBeSetAsideNothingIsWrittenUntilClearAll) {
    writeFile(file(), "not json");
    writeFile(storeBackupPath(file(), loadTime), "earlier backup");
    auto history = open();
    EXPECT_TRUE(history->saveBlocked());
    EXPECT_EQ(history->lastPersistenceError(), QStringLiteral("History could not be saved"));

    test::LogCapture log;
    history->add(entry(QStringLiteral("kept in memory")));
    EXPECT_EQ(history->entries().size(), 1);
    EXPECT_EQ(readFile(file()), QByteArray("not json"));
    EXPECT_TRUE(log.contains(QStringLiteral("Save skipped: the unreadable history.json could not be backed up")));

    history->clearAll();
    history->waitForWrites();
    EXPECT_FALSE(history->saveBlocked());
    EXPECT_EQ(readFile(file()), QByteArray("[]"));
    EXPECT_TRUE(storeBackupFiles(file()).isEmpty());
}

TEST_F(TranscriptionHistoryTest, DeleteAndReplaceRewriteTheFile) {
    auto history = open();
    const Entry a = entry(QStringLiteral("a"));
    history->add(a);
    history->add(entry(QStringLiteral("b")));
    history->waitForWrites();
    QSignalSpy changed(history.get(), &TranscriptionHistory::entriesChanged);

    QFile::remove(file());
    history->deleteEntry(QUuid::createUuid());  // no match still saves
    history->waitForWrites();
    EXPECT_EQ(fileArray(file()).size(), 2);

    Entry edited = a;
    edited.text = QStringLiteral("a, edited");
    history->replaceEntry(edited);
    EXPECT_EQ(history->entries()[1].text, QStringLiteral("a, edited"));
    history->replaceEntry(entry(QStringLiteral("stranger")));  // nothing happens
    EXPECT_EQ(history->entries().size(), 2);

    history->deleteEntry(a.id);
    history->waitForWrites();
    ASSERT_EQ(history->entries().size(), 1);
    EXPECT_EQ(fileArray(file()).size(), 1);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(TranscriptionHistoryTest, AFailedSaveIsReportedAndClearedByTheNextGoodOne) {
    auto history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("sub/history.json")));
    writeFile(dir.filePath(QStringLiteral("sub")), "a file where the folder should be");
    history->add(entry(QStringLiteral("x")));
    history->waitForWrites();
    EXPECT_EQ(history->lastPersistenceError(), QStringLiteral("History could not be saved"));
    EXPECT_EQ(history->entries().size(), 1);
    QFile::remove(dir.filePath(QStringLiteral("sub")));
    history->add(entry(QStringLiteral("y")));
    history->waitForWrites();
    EXPECT_EQ(history->lastPersistenceError(), std::nullopt);
}

TEST_F(TranscriptionHistoryTest, TheLoadIsHandedBackLaterAndAChangeBeforeItWaitsForIt) {
    const QList<Entry> two{entry(QStringLiteral("a")), entry(QStringLiteral("b"))};
    writeFile(file(), TranscriptionHistory::encodeEntries(two));
    auto later = open();
    EXPECT_FALSE(later->isLoaded());
    QSignalSpy changed(later.get(), &TranscriptionHistory::entriesChanged);
    while (!later->isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(later->entries(), two);
    later.reset();

    auto early = open();
    early->add(entry(QStringLiteral("new")));
    early->waitForWrites();
    ASSERT_EQ(early->entries().size(), 3);
    EXPECT_EQ(fileArray(file()).size(), 3);

    // An unreadable file: the same notice and backup once the load is back.
    writeFile(file(), "not json");
    auto unreadable = open();
    QSignalSpy errors(unreadable.get(), &TranscriptionHistory::lastPersistenceErrorChanged);
    while (!unreadable->isLoaded()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(unreadable->lastPersistenceError(),
              QStringLiteral("Your saved recordings could not be read. The file was kept as a backup."));
    EXPECT_EQ(readFile(storeBackupPath(file(), loadTime)), QByteArray("not json"));
}

TEST_F(TranscriptionHistoryTest, TwoSavesInARowLandInOrderAndTheErrorFollowsTheLast) {
    auto history = std::make_unique<TranscriptionHistory>(dir.filePath(QStringLiteral("sub/history.json")));
    writeFile(dir.filePath(QStringLiteral("sub")), "a file where the folder should be");
    QSignalSpy errors(history.get(), &TranscriptionHistory::lastPersistenceErrorChanged);
    const Entry a = entry(QStringLiteral("a"));
    history->add(a);
    Entry edited = a;
    edited.text = QStringLiteral("a, edited");
    history->replaceEntry(edited);
    // The list is the new one at once; neither write has been handed back yet.
    EXPECT_EQ(history->entries().front().text, QStringLiteral("a, edited"));
    EXPECT_EQ(errors.count(), 0);
    history->waitForWrites();
    EXPECT_EQ(history->lastPersistenceError(), QStringLiteral("History could not be saved"));
    EXPECT_EQ(errors.count(), 1);

    QFile::remove(dir.filePath(QStringLiteral("sub")));
    history->add(entry(QStringLiteral("b")));
    history->deleteEntry(a.id);
    history->waitForWrites();
    const QJsonArray saved = fileArray(dir.filePath(QStringLiteral("sub/history.json")));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].toObject().value(QStringLiteral("text")).toString(), QStringLiteral("b"));
    EXPECT_EQ(history->lastPersistenceError(), std::nullopt);
}

TEST_F(TranscriptionHistoryTest, StyleExamplesPickRecentCleanedDictationsOfTheSameKind) {
    auto history = open();
    auto add = [&](const QString& text, const QString& raw, Format applied = Format::clean,
                   std::optional<QString> formatID = std::nullopt, const QString& mode = QStringLiteral("cleanup"),
                   const QString& language = QStringLiteral("en")) {
        Entry e = entry(text, raw, mode);
        e.rawText = raw;
        e.appliedFormat = applied;
        e.formatID = formatID;
        e.language = language;
        history->add(e);
    };
    add(QStringLiteral("Same text."), QStringLiteral("Same text."));                   // equal: never
    add(QStringLiteral("Nine char"), QStringLiteral("nine char"));                     // 9 raw chars: never
    add(QStringLiteral("Ten chars!"), QStringLiteral("ten chars."));                   // 10: qualifies
    add(QStringLiteral("abcde"), QStringLiteral("abcdefghij"));                        // ratio 0.5: never
    add(QStringLiteral("abcdefghijklmno"), QStringLiteral("abcdefghij"));              // ratio 1.5: never
    add(QStringLiteral("Verbatim one."), QStringLiteral("verbatim one"), Format::verbatim);
    add(QStringLiteral("Raw mode one."), QStringLiteral("raw mode one"), Format::clean, std::nullopt,
        QStringLiteral("raw"));
    add(QStringLiteral("Deutsch hier."), QStringLiteral("deutsch hier"), Format::clean, std::nullopt,
        QStringLiteral("cleanup"), QStringLiteral("de"));
    add(QStringLiteral("Mine format."), QStringLiteral("mine format"), Format::clean, QStringLiteral("user-1"));
    add(QStringLiteral("Newest clean."), QStringLiteral("newest clean"));

    OutputFormat clean;
    clean.id = QStringLiteral("clean");
    clean.engine = Format::clean;
    auto pairs = history->styleExamples(LLMMode::cleanup, clean, QStringLiteral("en"), std::nullopt, 3);
    ASSERT_EQ(pairs.size(), 2);
    EXPECT_EQ(pairs[0].second, QStringLiteral("Newest clean."));
    EXPECT_EQ(pairs[1].second, QStringLiteral("Ten chars!"));

    OutputFormat raw;
    raw.id = QStringLiteral("raw");
    raw.engine = Format::verbatim;
    pairs = history->styleExamples(LLMMode::cleanup, raw, std::nullopt, std::nullopt, 3);
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].first, QStringLiteral("verbatim one"));

    EXPECT_EQ(history->styleExamples(LLMMode::raw, std::nullopt, std::nullopt, std::nullopt, 3).size(), 1);
    EXPECT_EQ(history->styleExamples(LLMMode::cleanup, std::nullopt, std::nullopt, std::nullopt, 1).size(), 1);
    // Output language tests the stored spoken language too: a translation gets no examples.
    EXPECT_TRUE(history->styleExamples(LLMMode::cleanup, clean, QStringLiteral("en"), QStringLiteral("de"), 3).isEmpty());
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

TEST_F(TranscriptionHistoryTest, StyleExampleLengthsCountUserPerceivedCharacters) {
    auto history = open();
    Entry e = entry(QStringLiteral("Accent"), QString(QStringLiteral("e\u0301")).repeated(10));  // 10 characters, 20 code units
    history->add(e);
    EXPECT_EQ(history->styleExamples(LLMMode::cleanup, std::nullopt, std::nullopt, std::nullopt, 3).size(), 1);
}

}  // namespace
}  // namespace mb
