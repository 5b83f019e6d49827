/*
 * Checks the Markdown made from a session's results, first as whole documents and then through the
 * helpers that escape text, format durations and print dates. make() is given the content and a
 * time zone, so the output does not depend on the machine's settings. Documents are mostly
 * compared in full, which makes blank lines and the order of sections part of the test. Session
 * text must come out as plain text, so characters that Markdown would read as markup are expected
 * with a backslash.
 */
#include "notes/SessionNotesMarkdown.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace mb {
namespace {

namespace MD = SessionNotesMarkdown;

const QTimeZone utcZone = QTimeZone::utc();
// Half an hour before midnight, so that a zone east of UTC moves it to the next day.
const QDateTime recorded(QDate(2026, 3, 9), QTime(23, 30, 5), QTimeZone::utc());

// Each field mixes plain text with characters that could be read as markup, and the expected
// document shows which of them are escaped.
SessionResultContent content() {
    SessionResultContent c;
    c.recordedAt = recorded;
    // Rounds to 3725 seconds: one hour, two minutes and five seconds, shown as 1:02:05.
    c.durationSeconds = 3725.4;
    c.summary = QStringLiteral("1. First point\n  # not a heading\n2026 was busy");
    // The line break in the second note becomes a space, since a list item has to stay on one
    // line.
    c.notes = {QStringLiteral("Use *care* and C:\\path"), QStringLiteral("two\nlines")};
    // The empty item is kept and gives a checkbox with no text.
    c.actionItems = {QStringLiteral("Ana: send [draft]"), QString()};
    // A term already in bold keeps its asterisks while its explanation is escaped; a bare term is
    // made bold.
    c.keyTerms = {QStringLiteral("**Runway**: the cash_left"), QStringLiteral("KPI")};
    c.attendees = {QStringLiteral("Ana"), QStringLiteral("B_en")};
    c.transcript = QStringLiteral("plain transcript");
    // Used in place of the plain transcript when it has text. The > stays as it is because it
    // doesn't begin its line; the dash does and is escaped.
    c.speakerAttributedTranscript = QStringLiteral("\nS1: > quoted\n- listed\n");
    return c;
}

TEST(SessionNotesMarkdownTest, RendersTheWholeDocument) {
    EXPECT_EQ(MD::make(content(), utcZone),
              QStringLiteral("# Session Notes – 2026-03-09\n"
                             "\n"
                             "- **Date:** 2026-03-09 23:30\n"
                             "- **Duration:** 1:02:05\n"
                             "- **Attendees:** Ana, B\\_en\n"
                             "\n"
                             "## Summary\n"
                             "\n"
                             "1\\. First point\n"
                             "  \\# not a heading\n"
                             "2026 was busy\n"
                             "\n"
                             "## Notes\n"
                             "\n"
                             "- Use \\*care\\* and C:\\\\path\n"
                             "- two lines\n"
                             "\n"
                             "## Action Items\n"
                             "\n"
                             "- [ ] Ana: send \\[draft\\]\n"
                             "- [ ] \n"
                             "\n"
                             "## Key Terms\n"
                             "\n"
                             "- **Runway**: the cash\\_left\n"
                             "- **KPI**\n"
                             "\n"
                             "## Transcript\n"
                             "\n"
                             "S1: > quoted\n"
                             "\\- listed\n"));
}

TEST(SessionNotesMarkdownTest, SparseSessionsLeaveOutTheirSections) {
    SessionResultContent c;
    c.recordedAt = recorded;
    // Nothing but white space counts as no summary, so the section is left out.
    c.summary = QStringLiteral(" \n\t ");
    c.transcript = QStringLiteral("\n\n\r\n");
    c.degradedToRaw = true;
    EXPECT_EQ(MD::make(c, utcZone), QStringLiteral("# Session Notes – 2026-03-09\n"
                                                   "\n"
                                                   "- **Date:** 2026-03-09 23:30\n"
                                                   "- **Duration:** 0:00\n"
                                                   "\n"
                                                   "## Transcript (not summarized)\n"
                                                   "\n"
                                                   "_No summary available._\n"));
    // The plain transcript stands in when the attributed one is empty.
    c.speakerAttributedTranscript = QString();
    c.transcript = QStringLiteral("words");
    EXPECT_TRUE(MD::make(c, utcZone).endsWith(QStringLiteral("## Transcript\n\nwords\n")));
}

TEST(SessionNotesMarkdownTest, LineStartEscaping) {
    // A number needs a dot or bracket right after it to be escaped, so 2026 was is untouched.
    // Digits of other scripts count too. Three backticks or tildes would open a code block, two
    // would not.
    const std::pair<const char*, const char*> cases[] = {
        {"1. item", "1\\. item"},
        {"  # title", "  \\# title"},
        {"2026 was", "2026 was"},
        {"12) twelve", "12\\) twelve"},
        {"\u0663. arabic three", "\u0663\\. arabic three"},
        {"\u2167. roman eight", "\u2167\\. roman eight"},
        {"> quote", "\\> quote"},
        {"+ plus", "\\+ plus"},
        {"* star", "\\* star"},
        {"```code", "\\```code"},
        {"~~~", "\\~~~"},
        {"``inline", "``inline"},
        {"\t# tab is no indentation", "\t# tab is no indentation"},
        {"", ""},
        {"1.", "1\\."},
        {"x1. no", "x1. no"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(MD::escapeLineStart(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    EXPECT_EQ(MD::escapeInline(QStringLiteral("\\ ` * _ [ ]")), QStringLiteral("\\\\ \\` \\* \\_ \\[ \\]"));
    // Blank edges and the first line's indentation go, the empty line between stays, and the start
    // of each line is escaped.
    EXPECT_EQ(MD::escapeBlock(QStringLiteral("  \n a\n\n# b \n"), QStringLiteral("fb")), QStringLiteral("a\n\n\\# b"));
    // The non-breaking space counts as white space, so the whole run shrinks to one space.
    EXPECT_EQ(MD::singleLine(QStringLiteral(" a \t\n\n\u00a0b ")), QStringLiteral("a b"));
}

TEST(SessionNotesMarkdownTest, DurationsRoundHalfAwayFromZero) {
    // 59.6 rounds to 60 before it is split, giving 1:00 and never 0:60. Negative and non-finite
    // values show as 0:00.
    const std::pair<double, const char*> cases[] = {
        {59.6, "1:00"},  {3599.4, "59:59"}, {3600, "1:00:00"}, {-5, "0:00"},     {0.5, "0:01"},
        {90, "1:30"},    {36000, "10:00:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MD::durationText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(SessionNotesMarkdownTest, DatesFollowTheGivenZone) {
    const QTimeZone east("Europe/Berlin");
    // Stops here if the system doesn't know the zone, as the dates below would mean nothing.
    ASSERT_TRUE(east.isValid());
    // Berlin is one hour ahead in early March, so 23:30 on the 9th is 00:30 on the 10th.
    EXPECT_EQ(MD::dateStamp(recorded, east), QStringLiteral("2026-03-10"));
    EXPECT_EQ(MD::dateTimeText(recorded, east), QStringLiteral("2026-03-10 00:30"));
    EXPECT_EQ(MD::title(recorded, utcZone), QStringLiteral("Session Notes – 2026-03-09"));
}

}  // namespace
}  // namespace mb
