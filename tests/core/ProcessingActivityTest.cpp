// The activity record's status line, rounding, estimates and texts.
#include "core/ProcessingActivity.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace mb;
using namespace std::chrono;
using Line = ProcessingActivity::StatusLine;

namespace {

// A fixed start in UTC, so that elapsed times depend neither on the clock nor on the time zone of
// the machine.
const QDateTime t0 = QDateTime(QDate(2027, 1, 15), QTime(10, 0), Qt::UTC);

// Builds a record in the notes phase whose overall and phase starts are the same instant, so
// elapsed time is equal from either.
ProcessingActivity activity(std::optional<milliseconds> expected, std::optional<QString> notice = std::nullopt) {
    ProcessingActivity a;
    a.id = QUuid::createUuid();
    a.phase = ProcessingActivity::Phase::writingNotes();
    a.startedAt = a.phaseStartedAt = t0;
    a.expected = expected;
    a.notice = std::move(notice);
    return a;
}

// The moment this many seconds after t0; a negative value lies before the start. Fractions are cut
// to whole milliseconds.
QDateTime at(double seconds) { return t0.addMSecs(qint64(seconds * 1000)); }

}  // namespace

// The limit is the larger of three times the estimate and ten seconds, and it must be passed, not
// just reached. An estimate of 2 s gives 6 s, so ten applies: 10.0 is still usual and 10.01 is
// overdue. An estimate of 20 s gives 60 s.
TEST(ProcessingActivity, StatusLineTurnsOverdueAfterThreeTimesExpectedOrTenSeconds) {
    const QString note = QStringLiteral("Claude didn't answer");
    struct Case {
        std::optional<milliseconds> expected;
        std::optional<QString> notice;
        double elapsed;
        std::optional<Line> line;
    };
    const Case cases[] = {
        {2s, {}, 9.9, Line::makeUsually(2s)},
        {2s, {}, 10.0, Line::makeUsually(2s)},
        {2s, {}, 10.01, Line::makeOverdue()},
        {20s, {}, 60.0, Line::makeUsually(20s)},
        {20s, {}, 60.5, Line::makeOverdue()},
        {20s, note, 30, Line::makeNotice(note)},
        {20s, note, 61, Line::makeOverdue()},  // overdue wins over the notice
        {{}, {}, 5, std::nullopt},
        {{}, note, 100000, Line::makeNotice(note)},  // never overdue without an estimate
        {2s, {}, -50, Line::makeUsually(2s)},        // a start in the future counts as no time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(activity(c.expected, c.notice).statusLine(at(c.elapsed)), c.line) << "elapsed " << c.elapsed;
    }
}

// Below ten, seconds round to whole ones with a minimum of 1; from there they round to fives, and
// to minutes once that reaches 60. So 12.4 gives 10, 12.5 gives 15, 57.5 gives 1 minute, and 90 is
// 1.5 minutes, which rounds up to 2. Negative and NaN input both end at 1 second.
TEST(ProcessingActivity, RoundsExpectationsToSecondsFivesAndMinutes) {
    using R = ProcessingActivity::RoundedDuration;
    const std::pair<double, R> cases[] = {
        {-3, {1, R::Unit::seconds}},   {0.2, {1, R::Unit::seconds}},  {9.4, {9, R::Unit::seconds}},
        {9.5, {10, R::Unit::seconds}}, {12.4, {10, R::Unit::seconds}}, {12.5, {15, R::Unit::seconds}},
        {57.4, {55, R::Unit::seconds}}, {57.5, {1, R::Unit::minutes}}, {89, {1, R::Unit::minutes}},
        {90, {2, R::Unit::minutes}},   {std::nan(""), {1, R::Unit::seconds}},
    };
    for (const auto& [seconds, rounded] : cases)
        EXPECT_EQ(ProcessingActivity::roundedExpectation(duration<double>(seconds)), rounded) << seconds;
}

// The value is rounded before it is worded, so 12.5 reads as 15 in both languages. The display
// form abbreviates the unit; the spoken form writes it out and has a singular.
TEST(ProcessingActivity, DurationTextsFollowFormAndLocale) {
    using F = ProcessingActivity::TextForm;
    const QLocale en(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    struct Case {
        double seconds;
        F form;
        QLocale locale;
        const char* text;
    };
    const Case cases[] = {
        {12.5, F::display, en, "15 sec"},      {12.5, F::spoken, en, "15 seconds"},
        {90, F::display, en, "2 min"},         {90, F::spoken, en, "2 minutes"},
        {0.2, F::spoken, en, "1 second"},      {12.5, F::display, de, "15 Sek."},
        {90, F::spoken, de, "2 Minuten"},      {12.5, F::spoken, de, "15 Sekunden"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProcessingActivity::formatExpectedDuration(duration<double>(c.seconds), c.form, c.locale),
                  QString::fromUtf8(c.text))
            << c.seconds;
    EXPECT_EQ(ProcessingActivity::expectationText(Line::makeUsually(2s), F::display, en), "usually about 2 sec");
    EXPECT_EQ(ProcessingActivity::expectationText(Line::makeOverdue(), F::display, en), "Taking longer than usual");
    // A notice is passed through as it is, whatever the form or locale.
    EXPECT_EQ(ProcessingActivity::expectationText(Line::makeNotice("n"), F::spoken, de), "n");
}

TEST(ProcessingActivity, SpokenDescriptionJoinsPhaseProviderElapsedAndStatus) {
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    ProcessingActivity a = activity(40s);
    a.provider = ProcessingActivity::Provider::claude();
    // Elapsed time is cut, not rounded: 75.9 s is read as 1 minute, 15 seconds. With 40 s expected
    // the limit is 120 s, so the next check at 121 s is already overdue.
    EXPECT_EQ(a.accessibilityText(at(75.9), en).toStdString(), "Writing notes, Claude, 1 minute, 15 seconds, usually about 40 seconds");
    EXPECT_EQ(a.accessibilityText(at(121), en).toStdString(), "Writing notes, Claude, 2 minutes, 1 second, Taking longer than usual");
    EXPECT_EQ(a.accessibilityText(at(-5), en), "Writing notes, Claude, 0 seconds, usually about 40 seconds");
    // Without an estimate or a notice there is no status line, and the text ends after the elapsed
    // time.
    a.expected.reset();
    EXPECT_EQ(a.accessibilityText(at(3), en), "Writing notes, Claude, 3 seconds");
    EXPECT_EQ(a.headline(), QStringLiteral("Writing notes \u00B7 Claude"));
}

TEST(ProcessingActivity, EstimatesOfDictationsAndNotes) {
    using P = ProcessingActivity::Provider;
    EXPECT_EQ(ProcessingActivity::expectedDictationDuration(0, false, P::thisMac()), 500ms);
    // The flag adds 30 percent: 500 ms becomes 650 ms here, and 14500 ms becomes 18850 ms below.
    EXPECT_EQ(ProcessingActivity::expectedDictationDuration(0, true, P::thisMac()), 650ms);
    EXPECT_EQ(ProcessingActivity::expectedDictationDuration(650, false, P::thisMac()), 14500ms);
    EXPECT_EQ(ProcessingActivity::expectedDictationDuration(650, true, P::thisMac()), 18850ms);
    EXPECT_EQ(ProcessingActivity::expectedNotesDuration(P::thisMac(), false, 30), 205s);
    // For notes on this Mac the flag doubles the estimate, from 205 s to 410 s.
    EXPECT_EQ(ProcessingActivity::expectedNotesDuration(P::thisMac(), true, 30), 410s);
    EXPECT_EQ(ProcessingActivity::expectedNotesDuration(P::claude(), false, 30), 14s);
    // A negative length still gives a positive estimate.
    EXPECT_EQ(ProcessingActivity::expectedNotesDuration(P::codex(), false, -4), 8s);
    // Other providers have no estimate, so their activities cannot turn overdue.
    EXPECT_EQ(ProcessingActivity::expectedNotesDuration(P::other("Local"), false, 30), std::nullopt);
}

TEST(ProcessingActivity, ProvidersAndTitles) {
    using P = ProcessingActivity::Provider;
    // Provider names match by exact case: "Anthropic" is Claude, while "anthropic" stays an
    // unknown provider shown as written. No name at all means this Mac.
    const P lower = P::fromProviderName(QStringLiteral("anthropic"));
    EXPECT_EQ(lower, P::other("anthropic"));
    EXPECT_EQ(lower.displayName(), "anthropic");
    EXPECT_EQ(P::fromProviderName(QStringLiteral("Anthropic")), P::claude());
    EXPECT_EQ(P::fromProviderName(std::nullopt), P::thisMac());
    EXPECT_EQ(ProcessingActivity::Phase::readingNotesPart(2, 5).title(), "Writing notes, part 2 of 5");
    EXPECT_EQ(ProcessingActivity::Phase::translating("Deutsch").title(), "Translating to Deutsch");
    EXPECT_EQ(ProcessingActivity::Phase::tidyingTasks().title(), "Cleaning up the task list");

    ProcessingActivity a = activity(std::nullopt);
    a.phase = ProcessingActivity::Phase::readingNotesPart(1, 3);
    a.provider = P::other("Secret Engine");
    // The log line names only the kind of phase and provider. The part numbers and the provider's
    // own name stay out of it, and 2.34 s is written with one decimal.
    EXPECT_EQ(a.logDescription(at(2.34)), QStringLiteral("\u23F1 phase=readingNotesPart provider=other s=2.3"));
}
