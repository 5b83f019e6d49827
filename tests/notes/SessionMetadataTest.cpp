/*
 * Pins down how an update changes a session's metadata and how a language warning joins its
 * failure reason. merge() or replace() builds the update, and apply() combines it with the stored
 * block; either of the two may be absent. Whole blocks are compared, so a field changed by mistake
 * shows up as well.
 */
#include "notes/record/Meeting.h"
#include "speech/LanguageMismatchDetector.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace mb {
namespace {

const QDateTime started(QDate(2026, 2, 3), QTime(9, 0), QTimeZone::utc());

TEST(SessionMetadataTest, MergeReplacesOnlyWhatItCarries) {
    SessionMetadata stored;
    stored.notesLanguage = QStringLiteral("de");
    stored.startedAt = started;
    SessionMetadata code;
    code.diarizationOutcomeCode = QStringLiteral("failed");
    SessionMetadata expected = stored;
    expected.diarizationOutcomeCode = QStringLiteral("failed");
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::merge(code), stored), expected);

    // An empty merge onto nothing must not create an empty block.
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::merge({}), std::nullopt), std::nullopt);
    EXPECT_EQ(SessionMetadataUpdate::apply(std::nullopt, stored), stored);
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::merge(code), std::nullopt), code);
}

TEST(SessionMetadataTest, ReplaceSwapsTheBlockButKeepsTheStoredStart) {
    SessionMetadata stored;
    stored.formatID = QStringLiteral("meeting");
    stored.cloudTextProvider = QStringLiteral("Claude (Anthropic)");
    stored.startedAt = started;
    SessionMetadata fresh;
    fresh.notesLanguage = QStringLiteral("fr");
    SessionMetadata expected = fresh;
    expected.startedAt = started;
    // The format and provider are gone because the new block lacks them; only the start time is
    // carried over.
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::replace(fresh), stored), expected);

    SessionMetadata later = fresh;
    later.startedAt = started.addSecs(60);
    // A start of its own, 09:01, wins over the stored 09:00.
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::replace(later), stored), later);
    // Nothing left: no block.
    SessionMetadata onlyFormat;
    onlyFormat.formatID = QStringLiteral("x");
    EXPECT_EQ(SessionMetadataUpdate::apply(SessionMetadataUpdate::replace({}), onlyFormat), std::nullopt);
    // The same block, but the kind of update counts in the comparison.
    EXPECT_NE(SessionMetadataUpdate::merge(fresh), SessionMetadataUpdate::replace(fresh));
}

TEST(SessionMetadataTest, TheLanguageWarningIsAddedOnceAndOnlyWithBothLanguages) {
    const QString de = QStringLiteral("de"), en = QStringLiteral("en");
    const QString warning = LanguageMismatchDetector::warningText(de, en);
    const auto add = Meeting::failureReasonAddingLanguageWarning;
    // A reason of spaces counts as none.
    EXPECT_EQ(add(QStringLiteral("   "), de, en), warning);
    EXPECT_EQ(add(std::nullopt, de, en), warning);
    const auto once = add(QStringLiteral(" Model timed out. "), de, en);
    // The old reason is trimmed before the warning follows after one space.
    EXPECT_EQ(once, QStringLiteral("Model timed out. ") + warning);
    EXPECT_EQ(add(once, de, en), once);
    // With one language missing the reason is returned untouched, its spaces included.
    EXPECT_EQ(add(QStringLiteral(" keep  "), de, std::nullopt), QStringLiteral(" keep  "));
    EXPECT_EQ(add(std::nullopt, std::nullopt, en), std::nullopt);
}

}  // namespace
}  // namespace mb
