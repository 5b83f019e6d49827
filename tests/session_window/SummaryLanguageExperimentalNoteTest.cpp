#include "session_window/SummaryLanguageExperimentalNote.h"

#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"

#include <QAccessible>
#include <QLabel>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace mb;

namespace {

OutputFormat format(Format engine, std::optional<QString> language) {
    OutputFormat f;
    f.id = QStringLiteral("f");
    f.name = QStringLiteral("Notes");
    f.engine = engine;
    f.outputLanguageOverride = std::move(language);
    return f;
}

struct Case {
    const char* what;
    Format engine;
    std::optional<QString> notesLanguage;
    QString speechLanguage;
    bool consentedAccelerator;
    bool shows;
};

}  // namespace

TEST(SummaryLanguageExperimentalNote, ShowsOnlyForAnotherPinnedNotesLanguageWithoutAnAccelerator) {
    const std::vector<Case> cases{
        {"pinned German under English speech", Format::meeting, "de", "en", false, true},
        {"the same language", Format::meeting, "en", "en", false, false},
        {"regions and case do not make another language", Format::meeting, "PT-br", "pt_PT", false, false},
        {"another language with its region", Format::meeting, "de-AT", "en_US", false, true},
        {"notes follow the recording", Format::meeting, std::nullopt, "en", false, false},
        {"an empty pin is no pin", Format::meeting, "", "en", false, false},
        {"a consented accelerator summarises", Format::meeting, "de", "en", true, false},
        {"a translation is no session format", Format::translate, "de", "en", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InMemoryUserDefaults defaults;
        AppSettings settings(defaults);
        settings.setInputLanguage(c.speechLanguage);
        if (c.consentedAccelerator) {
            settings.setCloudAccelerator(CloudAccelerator::claudeCode);
            settings.setClaudeConsentAt(QDateTime(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC));
        }
        QWidget host;
        auto* note = new SummaryLanguageExperimentalNote(format(c.engine, c.notesLanguage), settings, false, &host);
        host.show();
        EXPECT_EQ(note->showsNote(), c.shows);
        EXPECT_EQ(note->isVisible(), c.shows);
    }
}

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
    settings.setCloudAccelerator(CloudAccelerator::codex);
    settings.setCodexConsentAt(QDateTime(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC));
    EXPECT_FALSE(note->isVisible());
}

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
    EXPECT_EQ(note.findChild<QLabel*>(QStringLiteral("experimentalText"))->text(), "Experimental");
}
