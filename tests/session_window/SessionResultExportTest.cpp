/*
 * Checks the parts of exporting a result: building plain text, proposing a file name and writing
 * the file. The text and name checks work on values alone, while the write check uses a folder
 * under the test home.
 */
#include "session_window/SessionResultExport.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;

namespace {

TEST(SessionResultExportTest, PlainTextLines) {
    struct Case {
        const char* name;
        QString summary;
        QStringList notes, items, terms;
        bool raw;
        QString expected;
    };
    // A section without entries is left out with its heading, while the summary heading stays even
    // over nothing. Key terms are tidied and notes are not: a blank term is dropped and "SLA:"
    // loses its colon, but a note's leading spaces survive after the bullet.
    const std::vector<Case> cases = {
        {"title and summary only", QStringLiteral("All good."), {}, {}, {}, false, QStringLiteral("Summary\nAll good.")},
        {"empty summary still a line", QString(), {}, {}, {}, false, QStringLiteral("Summary\n")},
        {"raw transcript", QStringLiteral("um hello"), {}, {}, {}, true,
         QStringLiteral("Transcript (not summarized)\num hello")},
        {"bullets keep leading spaces", QStringLiteral("S"), {QStringLiteral("  indented"), QStringLiteral("b")},
         {QStringLiteral("Ana: send it")}, {}, false,
         QStringLiteral("Summary\nS\n\nNotes\n•   indented\n• b\n\nAction Items\n• Ana: send it")},
        {"key terms", QStringLiteral("S"), {}, {},
         {QStringLiteral("ROI: return on investment"), QStringLiteral("   "), QStringLiteral("KPI"),
          QStringLiteral("SLA:")},
         false, QStringLiteral("Summary\nS\n\nKey Terms\n- ROI: return on investment\n- KPI\n- SLA")},
        {"blank key terms only", QStringLiteral("S"), {}, {}, {QStringLiteral(" "), QStringLiteral("\n")}, false,
         QStringLiteral("Summary\nS")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionResultExport::plainText(c.summary, c.notes, c.items, c.terms, c.raw), c.expected) << c.name;
}

TEST(SessionResultExportTest, DefaultNameIsTheRecordingDayInTheLocalZone) {
    // Noon in the system zone, so the expected date is 7 March wherever the test runs.
    const QDateTime recorded(QDate(2025, 3, 7), QTime(12, 0), QTimeZone::systemTimeZone());
    EXPECT_EQ(SessionResultExport::defaultFileName(recorded), QStringLiteral("2025-03-07 Meeting.md"));
    // Late in UTC can be the next day here (or not): the local day decides.
    const QDateTime late(QDate(2025, 3, 7), QTime(23, 30), QTimeZone::utc());
    // In a zone one hour ahead of UTC, 23:30 becomes 00:30 on 8 March and the name starts with
    // 2025-03-08.
    EXPECT_EQ(SessionResultExport::defaultFileName(late),
              late.toTimeZone(QTimeZone::systemTimeZone()).date().toString(Qt::ISODate) + QStringLiteral(" Meeting.md"));
}

TEST(SessionResultExportTest, WritesUtf8ReplacingAFileAndFailsBelowARegularFile) {
    const QString dir = test::testHome() + QStringLiteral("/export");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/notes.md");
    // 26 bytes against the 22 of the new text, so a write that did not truncate would leave a tail
    // and fail the byte comparison.
    ASSERT_TRUE(test::writeFile(path, "old content that is longer"));
    ASSERT_TRUE(SessionResultExport::writeMarkdown(path, QStringLiteral("# Notizen – Größe\n")));
    EXPECT_EQ(test::readFile(path), QStringLiteral("# Notizen – Größe\n").toUtf8());
    // notes.md is a regular file, so nothing can be created beneath it; the writer has to report
    // that through its return value.
    EXPECT_FALSE(SessionResultExport::writeMarkdown(path + QStringLiteral("/below.md"), QStringLiteral("x")));
}

}  // namespace
