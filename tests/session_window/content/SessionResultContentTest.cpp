/*
 * Checks the values behind a session result: how they are read from a stored meeting or taken from
 * a session that has just ended, how speaker names replace generic labels, and which warning texts
 * they lead to. The tests start from a filled or an empty record, change the fields in question
 * and compare the derived values. Applying names returns a new value and leaves the source as it
 * was, which lets the tests compare the two. Stored codes become typed values, and a code that
 * cannot be read becomes no value.
 */
#include "session_window/content/SessionResultContent.h"

#include "speech/LanguageMismatchDetector.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace mb {
namespace {

// The labels come in different shapes on purpose: at the start of a line, after a dash, and
// written out as "Speaker 1". Key terms, the raw flag and the session metadata are left unset, so
// that tests can check their defaults or fill them in.
Meeting stored() {
    Meeting m;
    m.id = QUuid::createUuid();
    m.timestamp = QDateTime(QDate(2026, 3, 3), QTime(0, 10), QTimeZone::utc());
    m.durationSeconds = 61;
    m.fullTranscript = QStringLiteral("hello there");
    m.summary = QStringLiteral("S1: opened\nS2: closed");
    m.notes = {QStringLiteral("- S2: agreed")};
    m.actionItems = {QStringLiteral("Speaker 1: send it")};
    m.speakerAttributedTranscript = QStringLiteral("S1: hello\nS2: there");
    m.droppedChunks = 2;
    m.degradedReduce = true;
    // The part after the colon is a count, so this reads back as unsupportedFigures(2).
    m.reduceGapCauseCode = QStringLiteral("unsupportedFigures:2");
    return m;
}

TEST(SessionResultContentTest, ReadsTheStoredRecordWithItsDefaults) {
    Meeting m = stored();
    SessionResultContent c(m);
    EXPECT_EQ(c.recordedAt, m.timestamp);
    EXPECT_EQ(c.transcript, m.fullTranscript);
    EXPECT_EQ(c.durationSeconds, 61);
    // Key terms and the raw flag were not stored; they read as an empty list and as false.
    EXPECT_TRUE(c.keyTerms.isEmpty());
    EXPECT_FALSE(c.degradedToRaw);
    EXPECT_EQ(c.reduceGapCause, ReduceGapCause::unsupportedFigures(2));

    SessionMetadata meta;
    // 1200 seconds before ten past midnight is 23:50 on the day before, so using the wrong one of
    // the two times would change even the date.
    meta.startedAt = m.timestamp.addSecs(-1200);
    m.sessionMetadata = meta;
    EXPECT_EQ(SessionResultContent(m).recordedAt, *meta.startedAt);

    // The content was built before the metadata was added, so this is the way back from the plain
    // record to a summary.
    const MeetingSummary s = c.meetingSummary();
    EXPECT_EQ(s.summary, m.summary);
    // An empty list goes back as absent, not as an empty list; the speaker segments below do the
    // same. Once a term is set, the list is returned.
    EXPECT_EQ(s.keyTerms, std::nullopt);
    EXPECT_EQ(s.droppedChunks, 2);
    EXPECT_TRUE(s.degradedReduce);
    EXPECT_EQ(s.speakerSegments, std::nullopt);
    c.keyTerms = {QStringLiteral("k")};
    EXPECT_EQ(c.meetingSummary().keyTerms, QStringList{QStringLiteral("k")});
}

TEST(SessionResultContentTest, SpeakerNamesReachEveryLabelledText) {
    const SessionResultContent c(stored());
    // The spaces around Ana are trimmed before use. The key S1 also covers the label "Speaker 1"
    // in the action item.
    const QMap<QString, QString> names{{QStringLiteral("S1"), QStringLiteral(" Ana ")}, {QStringLiteral("S2"), QStringLiteral("Ben")}};
    const SessionResultContent named = c.applyingSpeakerNames(names);
    EXPECT_EQ(named.summary, QStringLiteral("Ana: opened\nBen: closed"));
    EXPECT_EQ(named.notes, QStringList{QStringLiteral("- Ben: agreed")});
    EXPECT_EQ(named.actionItems, QStringList{QStringLiteral("Ana: send it")});
    EXPECT_EQ(named.speakerAttributedTranscript, QStringLiteral("Ana: hello\nBen: there"));
    // The plain transcript is kept as it was recorded, even when names are known.
    EXPECT_EQ(named.transcript, c.transcript);

    // No names at all, or a key that is no generic speaker label such as "Bob", must leave the
    // content equal to its source.
    EXPECT_EQ(c.applyingSpeakerNames(std::nullopt), c);
    EXPECT_EQ(c.applyingSpeakerNames(QMap<QString, QString>{{QStringLiteral("Bob"), QStringLiteral("B")}}), c);
}

}  // namespace
}  // namespace mb

namespace mb {
namespace {

// For the cloud name, null means that no cloud took part, while an empty string means that one did
// but its name is unknown. Callers must keep the two apart.
SessionMetadata metadata(std::optional<QString> formatID, std::optional<QString> cloud) {
    SessionMetadata meta;
    meta.formatID = std::move(formatID);
    meta.cloudTextProvider = std::move(cloud);
    return meta;
}

// The on-device note needs three things together: a format id, no recorded cloud provider, and a
// raw flag that is not true. An absent raw flag counts like false. Each row that expects false
// breaks one of these conditions.
TEST(SessionResultContentTest, StoredSessionMetadataDecidesLabelsAndTheOnDeviceNote) {
    struct Case {
        const char* name;
        std::optional<SessionMetadata> meta;
        std::optional<bool> degradedToRaw;
        bool madeHere;
        std::optional<QString> cloudLabel;
    };
    const QString fmt = QStringLiteral("meeting");
    const std::vector<Case> cases = {
        {"no metadata", std::nullopt, std::nullopt, false, std::nullopt},
        {"format, no cloud, flag absent", metadata(fmt, std::nullopt), std::nullopt, true, std::nullopt},
        {"format, no cloud, raw", metadata(fmt, std::nullopt), true, false, std::nullopt},
        {"format, no cloud, flag false", metadata(fmt, std::nullopt), false, true, std::nullopt},
        {"no format", metadata(std::nullopt, std::nullopt), std::nullopt, false, std::nullopt},
        {"empty cloud name", metadata(fmt, QString()), std::nullopt, false, QStringLiteral("Text cleanup via the cloud")},
        {"named cloud", metadata(fmt, QStringLiteral("OpenAI")), std::nullopt, false,
         QStringLiteral("Text cleanup via OpenAI")},
    };
    for (const Case& c : cases) {
        Meeting m = stored();
        m.sessionMetadata = c.meta;
        m.degradedToRaw = c.degradedToRaw;
        const SessionResultContent content(m);
        EXPECT_EQ(content.madeOnThisMac, c.madeHere) << c.name;
        EXPECT_EQ(content.cloudProcessingLabel, c.cloudLabel) << c.name;
        // Without metadata there is nothing to derive labels or an outcome from, and the time of
        // the record itself is used.
        if (!c.meta) {
            EXPECT_EQ(content.cloudAttemptLabel, std::nullopt);
            EXPECT_EQ(content.diarizationOutcome, std::nullopt);
            EXPECT_EQ(content.recordedAt, m.timestamp);
        }
    }
}

TEST(SessionResultContentTest, StoredCodesAndAbsentValues) {
    struct Case {
        std::optional<QString> code;
        std::optional<DiarizationOutcome> outcome;
    };
    // A reason that is not known, such as "skipped.tooLoud", gives no outcome at all. It must not
    // turn into a failure, since that would put a wrong warning in front of the user.
    const std::vector<Case> diarization = {
        {QStringLiteral("skipped.modelUnavailable"), DiarizationOutcome::skipped(DiarizationSkipReason::modelUnavailable)},
        {QStringLiteral("skipped.disabledByUser"), DiarizationOutcome::skipped(DiarizationSkipReason::disabledByUser)},
        {QStringLiteral("skipped.insufficientMemory"),
         DiarizationOutcome::skipped(DiarizationSkipReason::insufficientMemory)},
        {QStringLiteral("noDistinctSpeakers"), DiarizationOutcome::noDistinctSpeakers()},
        {QStringLiteral("failed"), DiarizationOutcome::failed()},
        {QStringLiteral("skipped.tooLoud"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : diarization) {
        Meeting m = stored();
        SessionMetadata meta;
        meta.diarizationOutcomeCode = c.code;
        // Set on each row to show that the attempt label depends only on this provider name and
        // not on the speaker outcome code.
        meta.cloudTextAttemptedProvider = QStringLiteral("Anthropic");
        m.sessionMetadata = meta;
        const SessionResultContent content(m);
        EXPECT_EQ(content.diarizationOutcome, c.outcome) << c.code.value_or("absent").toStdString();
        EXPECT_EQ(content.cloudAttemptLabel, QStringLiteral("Sent to Anthropic — result not used"));
    }

    // The count must be a number above 0, so "0", an empty part and "x" give no cause. Codes are
    // compared with their letter case, which is why "RecapOnly" is not recognised.
    const std::vector<std::pair<QString, std::optional<ReduceGapCause>>> causes = {
        {QStringLiteral("unsupportedFigures:3"), ReduceGapCause::unsupportedFigures(3)},
        {QStringLiteral("unsupportedFigures:0"), std::nullopt},
        {QStringLiteral("unsupportedFigures:"), std::nullopt},
        {QStringLiteral("unsupportedFigures:x"), std::nullopt},
        {QStringLiteral("recapOnly"), ReduceGapCause::recapOnly()},
        {QStringLiteral("RecapOnly"), std::nullopt},
    };
    for (const auto& [code, cause] : causes) {
        Meeting m = stored();
        m.reduceGapCauseCode = code;
        EXPECT_EQ(SessionResultContent(m).reduceGapCause, cause) << code.toStdString();
    }

    // A record with nothing but a time set, as the least that can be stored. The missing counts
    // must read as 0, the missing flags as false and the missing segments as an empty list.
    Meeting bare;
    bare.timestamp = QDateTime(QDate(2025, 3, 7), QTime(9, 0), QTimeZone::utc());
    const SessionResultContent c(bare);
    EXPECT_EQ(c.audioSegmentsDropped, 0);
    EXPECT_EQ(c.droppedChunks, 0);
    EXPECT_FALSE(c.degradedReduce);
    EXPECT_FALSE(c.transcriptIncomplete);
    EXPECT_TRUE(c.speakerSegments.isEmpty());
    bare.transcriptIncomplete = true;
    EXPECT_TRUE(SessionResultContent(bare).transcriptIncomplete);
}

// The session window supplies two sources. The summary brings the texts, the dropped chunks and
// the cloud names; the window session brings the raw transcript, the lost audio segments, the
// times and the speaker outcome.
TEST(SessionResultContentTest, SessionWindowMapping) {
    MeetingSummary s;
    s.summary = QStringLiteral("sum");
    s.notes = {QStringLiteral("n")};
    s.droppedChunks = 4;
    s.cloudProcessingLabel = QStringLiteral("Text cleanup via Codex");
    // Present but empty: an attempt was made by a provider without a name, so the label below
    // falls back to "the cloud". Leaving the optional unset would mean that there was no attempt.
    s.cloudTextAttemptedProvider = QString();
    SessionResultContent::WindowSession w;
    w.rawTranscript = QStringLiteral("raw");
    w.audioSegmentsDropped = 2;
    w.recordedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 0), QTimeZone::utc());
    w.durationSeconds = 12;
    w.diarizationOutcome = DiarizationOutcome::failed();
    const SessionResultContent c = SessionResultContent::fromSessionWindow(s, w);
    EXPECT_EQ(c.summary, s.summary);
    EXPECT_EQ(c.transcript, QStringLiteral("raw"));
    EXPECT_TRUE(c.attendees.isEmpty());
    // The summary has no key terms here, and absent becomes an empty list, the reverse of what
    // meetingSummary() does.
    EXPECT_TRUE(c.keyTerms.isEmpty());
    EXPECT_EQ(c.droppedChunks, 4);
    EXPECT_EQ(c.audioSegmentsDropped, 2);
    EXPECT_EQ(c.cloudProcessingLabel, s.cloudProcessingLabel);
    EXPECT_EQ(c.cloudAttemptLabel, QStringLiteral("Sent to the cloud — result not used"));
    EXPECT_EQ(c.diarizationOutcome, DiarizationOutcome::failed());
    EXPECT_EQ(c.durationSeconds, 12);
    EXPECT_FALSE(c.transcriptIncomplete);

    // Who made the notes: raw never; a named server decides; else only without a cloud label.
    struct Case {
        bool raw;
        std::optional<ServedBy> servedBy;
        std::optional<QString> label;
        bool madeHere;
    };
    // The first row shows that raw text wins even over a server named as this computer. The second
    // shows that a named server wins over a cloud label. The label is looked at only in the last
    // two rows, where no server is named.
    const std::vector<Case> cases = {
        {true, ServedBy::thisMac(), std::nullopt, false},
        {false, ServedBy::thisMac(), QStringLiteral("Text cleanup via X"), true},
        {false, ServedBy::provider(QStringLiteral("OpenAI")), std::nullopt, false},
        {false, std::nullopt, std::nullopt, true},
        {false, std::nullopt, QStringLiteral("Text cleanup via X"), false},
    };
    for (const Case& k : cases) {
        MeetingSummary m;
        m.degradedToRaw = k.raw;
        m.servedBy = k.servedBy;
        m.cloudProcessingLabel = k.label;
        // The same window session is used for each row, so the differing answers come from the
        // summary alone.
        EXPECT_EQ(SessionResultContent::fromSessionWindow(m, w).madeOnThisMac, k.madeHere);
    }
}

// A label may follow white space and one list mark, and it must end in a colon. Anything else on
// the line stays, so a label in the middle of a sentence such as "Ask S1: later" is not touched.
TEST(SessionResultContentTest, LabelPatternRewritesOnlyLabelsAtTheLineStart) {
    SessionResultContent c;
    // The near misses matter most here: S12 must not be read as S1, a four-digit list number is no
    // list mark, a lower-case s is no label, a dash needs a space after it, and "Speaker" takes
    // exactly one space before its number.
    const QStringList lines = {
        QStringLiteral("S1: We start."),    QStringLiteral("  - Speaker 1 : agreed"), QStringLiteral("2) S1: send it"),
        QStringLiteral("Ask S1: later"),    QStringLiteral("S12: no"),                QStringLiteral("3. S2: text"),
        QStringLiteral("1234. S2: text"),   QStringLiteral("s2: text"),               QStringLiteral("-S2: text"),
        QStringLiteral("Speaker  2: text"), QStringLiteral("\t* S07: zero"),          QStringLiteral("• S7: seven"),
    };
    // Same order as the input, entry by entry. "Speaker 1 :" loses the space before its colon when
    // it is replaced. S07 and S7 have different names, so the digits are compared as written and
    // not as numbers.
    const QStringList expected = {
        QStringLiteral("Host: We start."),  QStringLiteral("  - Host: agreed"), QStringLiteral("2) Host: send it"),
        QStringLiteral("Ask S1: later"),    QStringLiteral("S12: no"),          QStringLiteral("3. Guest: text"),
        QStringLiteral("1234. S2: text"),   QStringLiteral("s2: text"),         QStringLiteral("-S2: text"),
        QStringLiteral("Speaker  2: text"), QStringLiteral("\t* Zero: zero"),   QStringLiteral("• Seven: seven"),
    };
    // The same lines go in once as a single text and once as lists. Both must come out alike,
    // which proves that the start of each line counts and not just the start of the text.
    c.summary = lines.join(u'\n');
    c.notes = lines;
    c.actionItems = lines;
    c.speakerAttributedTranscript = c.summary;
    // These three fields also hold labels, but they must come through unchanged: the transcript is
    // the raw record, and the other two are not speech by a speaker.
    c.transcript = c.summary;
    c.keyTerms = lines;
    c.attendees = {QStringLiteral("S1: a")};
    const QMap<QString, QString> names{{QStringLiteral("S1"), QStringLiteral("Host")},
                                       {QStringLiteral("S2"), QStringLiteral("Guest")},
                                       {QStringLiteral("S07"), QStringLiteral("Zero")},
                                       {QStringLiteral("S7"), QStringLiteral("Seven")}};
    const SessionResultContent named = c.applyingSpeakerNames(names);
    EXPECT_EQ(named.summary.split(u'\n'), expected);
    EXPECT_EQ(named.notes, expected);
    EXPECT_EQ(named.actionItems, expected);
    EXPECT_EQ(named.speakerAttributedTranscript, expected.join(u'\n'));
    EXPECT_EQ(named.transcript, c.transcript);
    EXPECT_EQ(named.keyTerms, c.keyTerms);
    EXPECT_EQ(named.attendees, c.attendees);

    // Cleaning: generic keys only, white space folded, empty names dropped.
    const QMap<QString, QString> messy{{QStringLiteral("S1"), QStringLiteral("  Ann \n  Lee ")},
                                       {QStringLiteral("Speaker 2"), QStringLiteral("B")},
                                       {QStringLiteral("S3"), QStringLiteral("   ")}};
    c.summary = QStringLiteral("S1: a\nS3: c");
    // The line break and the double spaces in the name fold into single spaces, giving "Ann Lee".
    // The name for S3 is blank and so dropped, and its label stays rather than becoming an empty
    // one.
    EXPECT_EQ(c.applyingSpeakerNames(messy).summary, QStringLiteral("Ann Lee: a\nS3: c"));
    // Without the space, "speaker1" is no generic key, so no name is left to apply although the
    // notes still contain S1 labels.
    EXPECT_EQ(c.applyingSpeakerNames(QMap<QString, QString>{{QStringLiteral("speaker1"), QStringLiteral("X")}}), c);
}

TEST(SessionResultContentTest, WarningTexts) {
    // Screen readers get the visible text with "Warning: " in front, and the loop below holds each
    // row to that.
    const auto spoken = [](const SessionResultWarning& w) { return QStringLiteral("Warning: ") + w.text; };
    // Taken from the detector instead of being written out, because the content has to recognise
    // this very sentence inside an error message in order to remove it.
    const QString mismatch = LanguageMismatchDetector::warningText(QStringLiteral("de"), QStringLiteral("en"));
    // The fallback for a degraded summary when neither a cause nor a usable message is left.
    const QString timeout = QStringLiteral(
        "Summary partially unstructured — the model timed out while merging. The points below are the raw section "
        "summaries.");
    const QString recap = QStringLiteral(
        "The model returned only a recap — notes and action items are missing from this summary. Check the transcript "
        "below, or summarize again.");
    const QString none;
    const auto de = std::optional<QString>(QStringLiteral("de"));
    const auto en = std::optional<QString>(QStringLiteral("en"));
    // For a degraded summary a known cause comes first, even if there is a message such as "x".
    // Otherwise the mismatch sentence is cut out of the message, also when it occurs twice, and
    // the rest is trimmed: "Merge cut." remains, or the timeout text if nothing does. For raw
    // transcripts a reason of white space only counts as none.
    const std::vector<std::pair<SessionResultWarning, QString>> cases = {
        {SessionResultContent::transcriptIncompleteWarning(),
         QStringLiteral("Part of the recording could not be written to disk — the transcript is incomplete.")},
        {SessionResultContent::languageMismatchWarning(QStringLiteral("de"), QStringLiteral("en")),
         mismatch + QStringLiteral(" Change the Speech language in Settings and record again.")},
        {SessionResultContent::rawTranscriptWarning(std::nullopt),
         QStringLiteral("No summary was created — the text below is the unprocessed transcript.")},
        {SessionResultContent::rawTranscriptWarning(QStringLiteral(" \n \t")),
         QStringLiteral("No summary was created — the text below is the unprocessed transcript.")},
        {SessionResultContent::rawTranscriptWarning(QStringLiteral("\n The model was busy. \n")),
         QStringLiteral("No summary was created — the text below is the unprocessed transcript. The model was busy.")},
        {SessionResultContent::droppedSectionsWarning(1),
         QStringLiteral("1 sections could not be summarized — these session notes are missing part of the recording.")},
        {SessionResultContent::degradedSummaryWarning(ReduceGapCause::recapOnly(), QStringLiteral("x"), de, en), recap},
        {SessionResultContent::degradedSummaryWarning(ReduceGapCause::uncheckedTaskList(), std::nullopt, de, en),
         ReduceGapCause::uncheckedTaskList().userMessage()},
        {SessionResultContent::degradedSummaryWarning(std::nullopt, std::nullopt, std::nullopt, std::nullopt), timeout},
        {SessionResultContent::degradedSummaryWarning(std::nullopt, mismatch + u' ' + mismatch, de, en), timeout},
        {SessionResultContent::degradedSummaryWarning(std::nullopt, mismatch + QStringLiteral("  Merge cut. "), de, en),
         QStringLiteral("Merge cut.")},
        // Only one language known: the sentence stays.
        {SessionResultContent::degradedSummaryWarning(std::nullopt, mismatch, de, std::nullopt), mismatch},
        {SessionResultContent::speakerLabelWarning(DiarizationOutcome::skipped(DiarizationSkipReason::modelUnavailable)),
         QStringLiteral("Speaker labels were skipped because the Speaker Diarization model is not downloaded. The "
                        "transcript and summary are still available.")},
        {SessionResultContent::speakerLabelWarning(DiarizationOutcome::skipped(DiarizationSkipReason::disabledByUser)),
         QStringLiteral("Speaker labels are off in Settings › Speech & Text.")},
        {SessionResultContent::speakerLabelWarning(
             DiarizationOutcome::skipped(DiarizationSkipReason::insufficientMemory)),
         QStringLiteral(
             "Speaker labels were skipped because your computer was low on memory. The transcript is complete.")},
        {SessionResultContent::speakerLabelWarning(DiarizationOutcome::noDistinctSpeakers()),
         QStringLiteral("No speaker labels — this recording contains only one distinguishable voice. The transcript "
                        "and summary are still available.")},
        {SessionResultContent::speakerLabelWarning(DiarizationOutcome::failed()),
         QStringLiteral(
             "Speaker labels are missing because speaker detection failed. The transcript is not affected.")},
    };
    for (const auto& [warning, text] : cases) {
        EXPECT_EQ(warning.text, text);
        EXPECT_EQ(warning.accessibilityLabel, spoken(warning));
    }
    // The title follows the flag alone; the jump bar and headings depend on these exact words.
    EXPECT_EQ(SessionResultContent::transcriptTitle(true), QStringLiteral("Transcript with Speakers"));
    EXPECT_EQ(SessionResultContent::transcriptTitle(false), QStringLiteral("Transcript"));
}

}  // namespace
}  // namespace mb
