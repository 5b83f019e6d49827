/*
 * Checks when the note about an experimental notes language is visible, and what it says to
 * sighted users and to screen readers. Each test puts settings on an in-memory store, builds the
 * widget from an output format and those settings, and then reads its state back. The static
 * isShown() makes the same decision from plain values, and the table test holds both to one
 * answer. Later changes go to the settings alone, and the widget has to follow them by itself.
 */
#include "session_window/SummaryLanguageExperimentalNote.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "ui/ThemeLabel.h"

#include <QAccessible>
#include <QLabel>
#include <QVBoxLayout>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// Only the engine and the pinned language vary between the tests; a null language means that the
// format pins none.
OutputFormat format(Format engine, std::optional<QString> language) {
    OutputFormat f;
    f.id = QStringLiteral("f");
    f.name = QStringLiteral("Notes");
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    return f;
}

// One row of the decision table. A null notesLanguage and an empty one are different inputs, but
// both must hide the note.
struct Case {
    const char* what;
    Format engine;
    std::optional<QString> notesLanguage;
    QString speechLanguage;
    // 0: none; 1: consented after the cut-off; 2: configured, consent before the cut-off.
    int accelerator;
    bool shows;
};

}  // namespace

// Languages are compared without region, letter case or separator style: "PT-br" and "pt_PT" both
// come down to pt and hide the note, while "de-AT" and "en_US" differ and show it. "auto" matches
// no pin, so a pinned language then counts as different.
TEST(SummaryLanguageExperimentalNote, ShowsOnlyForAnotherPinnedNotesLanguageWithoutAnAccelerator) {
    const std::vector<Case> cases{
        {"pinned German under English speech", Format::meeting, "de", "en", 0, true},
        {"the same language", Format::meeting, "en", "en", 0, false},
        {"letter case is no other language", Format::meeting, "DE", "de", 0, false},
        {"a region is no other language", Format::meeting, "pt-BR", "pt", 0, false},
        {"regions and case do not make another language", Format::meeting, "PT-br", "pt_PT", 0, false},
        {"another language with its region", Format::meeting, "de-AT", "en_US", 0, true},
        {"automatic speech language differs from any pin", Format::meeting, "de", "auto", 0, true},
        {"notes follow the recording", Format::meeting, std::nullopt, "en", 0, false},
        {"an empty pin is no pin", Format::meeting, "", "en", 0, false},
        {"a consented accelerator summarises", Format::meeting, "de", "en", 1, false},
        {"an accelerator whose consent does not count", Format::meeting, "de", "en", 2, true},
        {"a translation is no session format", Format::translate, "de", "en", 0, false},
        {"a clean-up format is no session format", Format::clean, "de", "en", 0, false},
        {"verbatim is no session format", Format::verbatim, "de", "en", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each row keeps an accelerator or consent from one row out of the next.
        InMemoryUserDefaults defaults;
        AppSettings settings(defaults);
        settings.setInputLanguage(c.speechLanguage);
        if (c.accelerator != 0) {
            settings.setCloudAccelerator(CloudAccelerator::claudeCode);
            // The two consent times lie on either side of the cut-off, so the widget has to work
            // out from the settings whether the consent counts.
            settings.setClaudeConsentAt(QDateTime(c.accelerator == 1 ? QDate(2026, 10, 1) : QDate(2026, 9, 1),
                                                  QTime(12, 0), Qt::UTC));
        }
        // Declared after the settings, so the host and the note it owns are destroyed first, while
        // the settings still exist.
        QWidget host;
        auto* note = new SummaryLanguageExperimentalNote(format(c.engine, c.notesLanguage), settings, false, &host);
        // A child widget reports itself visible only once its parent is shown.
        host.show();
        EXPECT_EQ(note->showsNote(), c.shows);
        EXPECT_EQ(note->isVisible(), c.shows);
        // The static form is told whether a consented accelerator exists, so case 2 passes false
        // here just as case 0 does.
        EXPECT_EQ(SummaryLanguageExperimentalNote::isShown(format(c.engine, c.notesLanguage), c.speechLanguage,
                                                           c.accelerator == 1),
                  c.shows);
    }
}

// One note is shown, hidden and shown again as the speech language goes from en to de to fr. No
// events are processed in between, so the widget must react within the setter call.
TEST(SummaryLanguageExperimentalNote, FollowsTheSettingsAndReadsAsOneElement) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    settings.setInputLanguage(QStringLiteral("en"));
    QWidget host;
    auto* note = new SummaryLanguageExperimentalNote(format(Format::meeting, QStringLiteral("de")), settings, false, &host);
    host.show();
    EXPECT_TRUE(note->isVisible());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(note);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), SummaryLanguageExperimentalNote::longText());
    EXPECT_TRUE(SummaryLanguageExperimentalNote::longText().startsWith("Experimental on this computer:"));
    settings.setInputLanguage(QStringLiteral("de"));
    EXPECT_FALSE(note->isVisible());
    settings.setInputLanguage(QStringLiteral("fr"));
    EXPECT_TRUE(note->isVisible());
    // The table uses claudeCode; here codex, with a consent time of its own, must hide the note as
    // well.
    settings.setCloudAccelerator(CloudAccelerator::codex);
    settings.setCodexConsentAt(QDateTime(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC));
    EXPECT_FALSE(note->isVisible());
}

// The compact form shows one word, so the full sentence has to be reachable as tool tip and as
// accessible description.
TEST(SummaryLanguageExperimentalNote, CompactFormCarriesTheLongTextAsItsHint) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    settings.setInputLanguage(QStringLiteral("en"));
    SummaryLanguageExperimentalNote note(format(Format::meeting, QStringLiteral("ja")), settings, true);
    note.show();
    EXPECT_TRUE(note.isVisible());
    EXPECT_EQ(note.toolTip(), SummaryLanguageExperimentalNote::longText());
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&note);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), "Experimental");
    EXPECT_EQ(a->text(QAccessible::Description), SummaryLanguageExperimentalNote::longText());
    // The label is found by its object name, so renaming it in the widget breaks this test.
    auto* word = note.findChild<ThemeLabel*>(QStringLiteral("experimentalText"));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->text(), "Experimental");
    EXPECT_EQ(word->color(), ThemeTokens::caution());
}

TEST(SummaryLanguageExperimentalNote, HiddenNoteTakesNoSpace) {
    InMemoryUserDefaults defaults;
    AppSettings settings(defaults);
    settings.setInputLanguage(QStringLiteral("de"));
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    // With margins and spacing at 0 the height of the host comes from the note alone; otherwise
    // the check for 0 below could not hold.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* note = new SummaryLanguageExperimentalNote(format(Format::meeting, QStringLiteral("de")), settings, true, &host);
    column->addWidget(note);
    host.show();
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(host.sizeHint().height(), 0);
    // English speech now differs from the pinned German, and the same layout must make room for
    // the note.
    settings.setInputLanguage(QStringLiteral("en"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_GT(host.sizeHint().height(), 0);
}
