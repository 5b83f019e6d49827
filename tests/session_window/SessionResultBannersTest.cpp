/*
 * Checks which warning rows a session result produces and how its body lays out sections, titles
 * and attendees. The banner tests start from content that triggers all nine rows, then change
 * facts and compare what is left. The body test builds a series of widgets from one content value
 * that it keeps changing, so its blocks depend on their order. The window itself is not needed,
 * since rows are plain values and bodies are built directly.
 */
#include "session_window/SessionResultBanners.h"
#include "session_window/SessionResultBody.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// Triggers all nine rows at once. A new kind of row should get its fact here too, otherwise the
// full-list check cannot see it and the lookup by number further down has nothing to find.
SessionResultContent everything() {
    SessionResultContent c;
    c.cloudProcessingLabel = QStringLiteral("Text cleanup via OpenAI");
    c.cloudAttemptLabel = QStringLiteral("Sent to Anthropic — result not used");
    c.detectedLanguage = QStringLiteral("de");
    c.expectedLanguage = QStringLiteral("en");
    c.transcriptIncomplete = true;
    c.degradedToRaw = true;
    c.audioSegmentsDropped = 5;
    c.droppedChunks = 2;
    c.degradedReduce = true;
    c.reduceGapCause = ReduceGapCause::recapOnly();
    c.diarizationOutcome = DiarizationOutcome::failed();
    return c;
}

QList<int> numbers(const QList<SessionResultBanners::Row>& rows) {
    QList<int> out;
    for (const auto& r : rows) out << r.number;
    return out;
}

TEST(SessionResultBannersTest, RowsFollowTheFactsInTheirFixedOrder) {
    EXPECT_TRUE(SessionResultBanners::rows(SessionResultContent{}, true).isEmpty());
    const auto all = SessionResultBanners::rows(everything(), true);
    // Row numbers count from 1 and list positions from 0, so with no row missing all[5] is row 6.
    // The checks by position below rely on this comparison.
    EXPECT_EQ(numbers(all), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(all[0].symbol, QStringLiteral("cloud.fill"));
    EXPECT_EQ(all[1].symbol, QStringLiteral("cloud"));
    EXPECT_TRUE(all[1].plain);
    EXPECT_EQ(all[2].symbol, QStringLiteral("globe.badge.chevron.backward"));
    EXPECT_EQ(all[8].symbol, QStringLiteral("person.2.slash"));
    EXPECT_EQ(all[5].text, QStringLiteral("Some audio could not be read from disk — transcript may be incomplete."));
    EXPECT_EQ(all[5].accessibilityLabel,
              QStringLiteral("Warning: Some audio could not be read from disk. The transcript may be incomplete."));
    EXPECT_EQ(all[0].accessibilityLabel, all[0].text);
    // Positions 2, 4 and 7 are expected to be true, that is rows 3, 5 and 8.
    QList<bool> top;
    for (const auto& r : all) top << r.alignTop;
    EXPECT_EQ(top, (QList<bool>{false, false, true, false, true, false, false, true, false}));

    struct Case {
        const char* name;
        std::function<void(SessionResultContent&)> edit;
        QList<int> rows;
    };
    // A number names a kind of row and is not a running count: without the expected language row 3
    // disappears and 4 stays 4. Counts at or below zero give no row, so 0 segments and -3 chunks
    // remove 6 and 7.
    const std::vector<Case> cases = {
        {"one language only", [](SessionResultContent& c) { c.expectedLanguage.reset(); },
         {1, 2, 4, 5, 6, 7, 8, 9}},
        {"zero and negative counts", [](SessionResultContent& c) {
             c.audioSegmentsDropped = 0;
             c.droppedChunks = -3;
         }, {1, 2, 3, 4, 5, 8, 9}},
    };
    for (const Case& k : cases) {
        SessionResultContent c = everything();
        k.edit(c);
        EXPECT_EQ(numbers(SessionResultBanners::rows(c, true)), k.rows) << k.name;
    }
}

TEST(SessionResultBannersTest, TryAgainAndGrouping) {
    struct Case {
        std::optional<ReduceGapCause> cause;
        bool canRetry;
        bool row5Button, row8Button;
        SessionResultBanners::Grouping row8;
    };
    using G = SessionResultBanners::Grouping;
    // Row 5 offers the button whenever a retry is possible. Row 8 also needs the cause to be
    // recapOnly or missingActionItems; an absent cause gets no button. The last case shows that
    // row 8's grouping follows the cause and not the button: with canRetry false the button goes,
    // yet the row stays labelled.
    const std::vector<Case> cases = {
        {ReduceGapCause::recapOnly(), true, true, true, G::labelled},
        {ReduceGapCause::missingActionItems(), true, true, true, G::labelled},
        {ReduceGapCause::uncheckedTaskList(), true, true, false, G::combined},
        {ReduceGapCause::unsupportedFigures(2), true, true, false, G::combined},
        {std::nullopt, true, true, false, G::combined},
        {ReduceGapCause::recapOnly(), false, false, false, G::labelled},
    };
    for (const Case& k : cases) {
        SessionResultContent c = everything();
        c.reduceGapCause = k.cause;
        const auto rows = SessionResultBanners::rows(c, k.canRetry);
        // Dereferences the search result without comparing it to end(), so n has to be a row that
        // the content yields. That holds because everything() triggers all nine and no cause in
        // the table, not even an absent one, removes row 8.
        const auto row = [&](int n) { return *std::find_if(rows.begin(), rows.end(), [n](auto& r) { return r.number == n; }); };
        EXPECT_EQ(row(5).tryAgain, k.row5Button);
        EXPECT_EQ(row(5).grouping, G::labelled);
        EXPECT_EQ(row(8).tryAgain, k.row8Button);
        EXPECT_EQ(row(8).grouping, k.row8);
        for (int n : {1, 2, 3, 4, 6, 7, 9}) EXPECT_EQ(row(n).grouping, G::combined);
    }
}

TEST(SessionResultBodyTest, SectionsTitlesAndRowLabels) {
    const SessionResultBody::AttendeesField readOnly = SessionResultBody::ReadOnly{};
    SessionResultContent c;
    c.summary = QStringLiteral("S1: hi");
    {
        SessionResultBody body(c, {}, readOnly, std::nullopt, {});
        EXPECT_EQ(body.availableSections(), QList<SessionResultSection>{SessionResultSection::summary});
        EXPECT_EQ(body.jumpBar(), nullptr);
    }
    c.transcript = QStringLiteral("plain");
    // An attributed transcript that is present but empty counts as none: the title stays
    // Transcript and does not become Transcript with Speakers. Two sections are enough for a jump
    // bar, one is not.
    c.speakerAttributedTranscript = QString();
    {
        SessionResultBody body(c, {}, readOnly, std::nullopt, {});
        EXPECT_EQ(body.availableSections(),
                  (QList<SessionResultSection>{SessionResultSection::summary, SessionResultSection::transcript}));
        EXPECT_NE(body.jumpBar(), nullptr);
        EXPECT_EQ(body.sectionTitle(SessionResultSection::transcript), QStringLiteral("Transcript"));
    }
    // The summary is the one section left although notes and key terms are filled in next, so
    // those two do not count as sections of their own.
    c.transcript.clear();
    c.degradedToRaw = true;
    c.notes = {QStringLiteral("n")};
    c.keyTerms = {QStringLiteral("k: v")};
    {
        SessionResultBody body(c, {}, readOnly, std::nullopt, {});
        EXPECT_EQ(body.availableSections(), QList<SessionResultSection>{SessionResultSection::summary});
        EXPECT_EQ(body.sectionTitle(SessionResultSection::summary), QStringLiteral("Transcript (not summarized)"));
    }
    // Speakers: only with naming and cards.
    c.speakerAttributedTranscript = QStringLiteral("S1: Good morning everyone, let us begin.\nS2: Thanks, I have the numbers.");
    c.actionItems = {QStringLiteral("S2: send numbers")};
    QMap<QString, QString> names;
    // The first pair reads and writes the local map by reference, so names has to outlive the
    // bodies built with it. The last member is a callback that does nothing in this test.
    SpeakerNaming naming{{[&] { return names; }, [&](const QMap<QString, QString>& m) { names = m; }}, [] {}};
    {
        SessionResultBody body(c, {}, readOnly, std::nullopt, {});
        EXPECT_FALSE(body.availableSections().contains(SessionResultSection::speakers));
        // Same content as the body above, so the speakers section comes from the naming alone. The
        // attributed text is also what brings the transcript section back, as the plain transcript
        // was cleared earlier.
        SessionResultBody named(c, {}, readOnly, naming, {});
        EXPECT_EQ(named.availableSections(),
                  (QList<SessionResultSection>{SessionResultSection::summary, SessionResultSection::actionItems,
                                               SessionResultSection::speakers, SessionResultSection::transcript}));
        EXPECT_EQ(named.sectionTitle(SessionResultSection::transcript), QStringLiteral("Transcript with Speakers"));
        // Changed after the widget was built: shownContent() has to reflect the map as it is now,
        // which turns the summary "S1: hi" into "Ana: hi" without a new body.
        names[QStringLiteral("S1")] = QStringLiteral("Ana");
        EXPECT_EQ(named.shownContent().summary, QStringLiteral("Ana: hi"));
    }
    // Attendees: an editable field always, a read-only line only when there are entries.
    {
        SessionResultBody empty(c, {}, readOnly, std::nullopt, {});
        EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("attendeesText")), nullptr);
        SessionResultBody two(c, {}, SessionResultBody::ReadOnly{{QStringLiteral("a@x.org"), QStringLiteral("Ben")}},
                              std::nullopt, {});
        ASSERT_NE(two.findChild<QLabel*>(QStringLiteral("attendeesText")), nullptr);
        EXPECT_EQ(two.findChild<QLabel*>(QStringLiteral("attendeesText"))->text(), QStringLiteral("a@x.org, Ben"));
        QString typed;
        SessionResultBody editable(c, {}, SessionResultBody::Editable{{[&] { return typed; }, [&](const QString& t) { typed = t; }}},
                                   std::nullopt, {});
        auto* field = editable.findChild<QLineEdit*>(QStringLiteral("attendeesField"));
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->placeholderText(), QStringLiteral("Comma-separated emails or names"));
        c.summary.clear();
        SessionResultBody placeholder(c, {}, readOnly, std::nullopt, {});
        EXPECT_EQ(placeholder.summaryLabel()->text(), QStringLiteral("No summary available."));
    }
    // A %1 inside the user's text has to survive. Chained QString::arg() calls scan text that an
    // earlier call inserted and could replace the marker, so a change to the formatting must keep
    // this case working.
    EXPECT_EQ(SessionResultBody::rowAccessibilityLabel(QStringLiteral("Note"), 2, QStringLiteral("Budget %1 up")),
              QStringLiteral("Note 2: Budget %1 up"));
    // A term without a colon passes unchanged. With one, the bold markers around the term are
    // dropped while the colon and the definition stay.
    EXPECT_EQ(SessionResultBody::keyTermLine(QStringLiteral("KPI")), QStringLiteral("KPI"));
    EXPECT_EQ(SessionResultBody::keyTermLine(QStringLiteral("**ROI**: return")), QStringLiteral("ROI: return"));
}

}  // namespace
