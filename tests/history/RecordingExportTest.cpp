/*
 * Checks the CSV and JSON exports of recordings against stored golden files, using one library
 * that gathers the difficult cases. Separate tests then pin down what a golden file shows poorly:
 * the empty library, the escaping of single cells, the conversion of times to UTC and the refusal
 * of numbers JSON has no form for. A change to the fixed library or to the shared fixtures changes
 * the expected bytes, so the golden files must change with it.
 */
#include "history/RecordingExport.h"
#include "support/TestSupport.h"
#include "HistoryFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace mb {
namespace {

using test::at;

QByteArray golden(const char* name) {
    return test::readFile(mb::test::sourcePath(u"/tests/history/fixtures/%1").arg(QLatin1String(name)));
}

// A dictation without optionals, a named session with three notes, every escaping case,
// and text that is not well-formed.
QList<Recording> fixedLibrary() {
    auto plain = test::dictation(1, at(9, 5, 9), QStringLiteral("Hello world"));

    auto s = test::session(2, at(8, 30));
    s.durationSeconds = 3600.5;
    // Speaker labels appear at the start of a line, after a bullet and after a number, in both the
    // short and the long form. Only S1 has a name in the mapping below; S2 has none.
    s.summary = QStringLiteral("S1: Opening remarks\n- S2: nobody named\n1. Speaker 1: again");
    s.fullTranscript = QStringLiteral("S1: hello everyone");
    s.notes = QStringList{QStringLiteral("S1: budget is fine"), QStringLiteral("Second note"),
                          QStringLiteral("* S1: check numbers")};
    s.actionItems = QStringList{QStringLiteral("Speaker 1: send the deck")};
    s.attendees = QStringList{QStringLiteral("S1"), QStringLiteral("Ben")};
    s.keyTerms = QStringList{QStringLiteral("S1: term")};
    s.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")}};
    SessionMetadata md;
    md.formatID = QStringLiteral("meeting");
    s.sessionMetadata = md;

    // Spreads the characters that can open a spreadsheet formula over different fields, along with
    // commas, quotes and line breaks, so that a column written without escaping shows up in the
    // golden file.
    auto esc = test::dictation(3, at(7), QStringLiteral("=SUM(A1:A2)"));
    esc.rawText = QStringLiteral("a, \"quoted\" text\nsecond line");
    esc.language = QStringLiteral("de,\"=x");
    esc.appliedFormat = Format::verbatim;
    esc.formatID = QStringLiteral("\tTabbed");
    esc.degradedToRaw = true;
    esc.failureReason = QStringLiteral("+1 \"cmd\"");
    esc.detectedLanguage = QStringLiteral("-x");
    esc.expectedLanguage = QStringLiteral("@home");
    esc.notes = QStringList{};
    esc.actionItems = QStringList{QStringLiteral("\rcarriage")};
    esc.keyTerms = QStringList{QStringLiteral("plain"), QStringLiteral("two")};

    // The lone surrogates are added as single `QChar` values. Each has an ordinary character where
    // its partner would be, so neither forms a pair, while the whole emoji at both ends check that
    // valid pairs survive beside them.
    auto broken = test::dictation(4, at(6), QStringLiteral("😀 bad ") + QChar(0xD800) + QStringLiteral(" half") + QChar(0x01) +
                                                   QStringLiteral("ctl\r\nend ") + QChar(0xDC00) + QStringLiteral("😀"));
    broken.rawText = QStringLiteral("ok");

    return {Recording::fromEntry(plain), Recording::fromMeeting(s), Recording::fromEntry(esc),
            Recording::fromEntry(broken)};
}

TEST(RecordingExport, CSVMatchesGolden) {
    const QByteArray csv = exportRecordingsCSV(fixedLibrary()).toUtf8();
    EXPECT_EQ(csv, golden("recordings.csv"));
    // Line breaks separate the rows and do not end the last one.
    EXPECT_FALSE(csv.endsWith("\r\n"));
}

TEST(RecordingExport, JSONMatchesGolden) {
    const auto json = exportRecordingsJSON(fixedLibrary());
    ASSERT_TRUE(json);
    EXPECT_EQ(json->toUtf8(), golden("recordings.json"));
    QJsonParseError error;
    const QJsonArray array = QJsonDocument::fromJson(json->toUtf8(), &error).array();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    // `keys()` returns the names sorted, so the expected list is alphabetical whatever order the
    // export writes. The first element is the plain dictation, whose absent optional fields must
    // leave no key behind.
    EXPECT_EQ(array[0].toObject().keys(),
              (QStringList{"appliedFormat", "degradedToRaw", "formattedOutput", "id", "language", "rawTranscript",
                           "source", "timestamp"}));
}

TEST(RecordingExport, EmptyLibrary) {
    // Everything before the first carriage return of the golden file is its header row, so an
    // empty library must give the header alone, with no line break.
    EXPECT_EQ(exportRecordingsCSV({}), golden("recordings.csv").split('\r').first());
    const auto json = exportRecordingsJSON({});
    ASSERT_TRUE(json);
    EXPECT_TRUE(QJsonDocument::fromJson(json->toUtf8()).array().isEmpty());
    // Needed beside the check above, because `array()` also returns an empty array for a document
    // that is not an array.
    EXPECT_TRUE(QJsonDocument::fromJson(json->toUtf8()).isArray());
}

TEST(RecordingExport, EscapesCells) {
    // A cell that opens with a formula character, tab or carriage return gets an apostrophe and is
    // quoted; inner quotes are doubled, and an equals sign further in changes nothing.
    const struct {
        QString in, out;
    } cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"=1+2", "\"'=1+2\""},
        {"+1", "\"'+1\""},
        {"-1", "\"'-1\""},
        {"@x", "\"'@x\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=\"q\"", "\"'=\"\"q\"\"\""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"a\nb", "\"a\nb\""},
        {"a\rb", "\"a\rb\""},
        {"mid=dle", "mid=dle"},
    };
    for (const auto& c : cases) EXPECT_EQ(csvEscape(c.in), c.out) << c.in.toStdString();
}

TEST(RecordingExport, TimestampsAreUTCWithWholeSeconds) {
    // At two hours ahead of UTC, 16:05:09.700 becomes 14:05:09: the 700 milliseconds are dropped,
    // not rounded up to 10 seconds.
    const QDateTime local(QDate(2025, 3, 1), QTime(16, 5, 9, 700), QTimeZone(2 * 3600));
    EXPECT_EQ(RecordingExportTimestamps().format(local), "2025-03-01T14:05:09Z");
}

TEST(RecordingExport, RefusesNumbersJSONCannotHold) {
    auto s = test::session(1, at(9));
    // JSON has no form for infinity, so one such duration makes the whole export return nothing
    // and fill in the error text.
    s.durationSeconds = std::numeric_limits<double>::infinity();
    QString error;
    EXPECT_FALSE(exportRecordingsJSON({Recording::fromMeeting(s)}, &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace mb
