/*
 * Checks when a pinned notes language earns a notice, how that notice is worded and what its
 * settings button does. The first test feeds a table of pins, detected languages and settings
 * straight into the rule. The next two exercise the bar by itself under a chosen default locale.
 * The last drives the session window through a chain of runs, where the notice follows the notes
 * on screen and not the latest answer.
 */
#include "SessionWindowTestSupport.h"

#include "session_window/SessionNotesLanguageNotice.h"
#include "session_window/SessionNotesLanguageNoticeBar.h"
#include "ui/CompactButton.h"
#include "ui/ThemeLabel.h"
#include "ui/UiKit.h"

#include <QAccessible>
#include <QLocale>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Message text depends on QLocale's process-wide default, so a test that expects a given wording
// holds one of these for its duration. The destructor sets the C locale, not whichever was in
// force before, so an inner scope would not bring an outer one back.
struct LocaleScope {
    explicit LocaleScope(const char* name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

}  // namespace

TEST(SessionNotesLanguageNotice, TheRule) {
    struct Case {
        const char* what;
        Format engine;
        std::optional<QString> pinned;
        bool fallback;
        std::optional<QString> detected;
        QString setting;
        bool notice;
    };
    // A detected language decides when there is one: "en" detected against a pin of "de" gives a
    // notice although the setting is also "de". With none detected the setting stands in, so
    // "fr-CA" satisfies "fr", while "auto" or an empty setting counts as undetermined and gives a
    // notice. The two sources do not match alike: Swedish against a pin of "no" passes as a
    // detection but not as a setting.
    const Case cases[] = {
        {"detected as pinned", Format::meeting, "de", false, "de", "en", false},
        {"detected as another language", Format::meeting, "de", false, "en", "de", true},
        {"detected, trimmed of spaces and tabs", Format::meeting, "de", false, " \tde ", "en", false},
        {"the setting is auto", Format::meeting, "de", false, std::nullopt, "auto", true},
        {"the setting is AUTO with spaces", Format::meeting, "de", false, std::nullopt, " AUTO ", true},
        {"the setting is empty", Format::meeting, "en", false, std::nullopt, "", true},
        {"a detected auto is undetermined too", Format::meeting, "en", false, "auto", "en", true},
        {"setting: Bokmål against Norwegian", Format::meeting, "nb", false, std::nullopt, "no", false},
        {"setting: Nynorsk against Bokmål", Format::meeting, "nn", false, std::nullopt, "nb", false},
        {"setting: Norwegian against Swedish", Format::meeting, "no", false, std::nullopt, "sv", true},
        {"setting: the same language", Format::meeting, "fr", false, std::nullopt, "fr-CA", false},
        {"detected Swedish is listed with Norwegian", Format::meeting, "no", false, "sv", "en", false},
        {"detected Swedish against Bokmål", Format::meeting, "nb", false, "sv", "en", true},
        {"detected Norwegian against Bokmål", Format::meeting, "nb", false, "no", "en", false},
        {"detected Norwegian against Nynorsk", Format::meeting, "nn-NO", false, "no", "en", false},
        {"detected Malay for Indonesian", Format::meeting, "id", false, "ms", "en", false},
        {"a region on the pin", Format::meeting, "pt-BR", false, "pt", "en", false},
        {"a raw fallback", Format::meeting, "de", true, "en", "en", false},
        {"a quick-capture format", Format::translate, "de", false, "en", "en", false},
        {"a clean-up format", Format::clean, "de", false, "en", "en", false},
        {"no pin", Format::meeting, std::nullopt, false, "en", "en", false},
        {"an empty pin", Format::meeting, "", false, "en", "en", false},
        {"a pin of spaces is tested untrimmed", Format::meeting, "  ", false, "en", "en", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const OutputFormat format = sessionFormat("minutes", "Minutes", c.pinned, c.engine);
        // A fallback gives no notice even when detection and pin disagree, as "en" and "de" do in
        // its row, so the helper chosen here changes the outcome.
        MeetingSummary summary =
            c.fallback ? fallbackSummary(QStringLiteral("T"), QStringLiteral("x")) : notesSummary(QStringLiteral("S"));
        summary.detectedLanguage = c.detected;
        const auto notice = SessionNotesLanguageNotice::pinned(format, summary, c.setting);
        ASSERT_EQ(notice.has_value(), c.notice);
        // The notice carries the pin as stored: the row with a pin of two spaces expects those two
        // spaces back. *c.pinned holds a value here because no row that expects a notice leaves
        // the pin out, and the assertion above has matched the two.
        if (notice) EXPECT_EQ(*notice, (SessionNotesLanguageNotice::Pinned{*c.pinned, QStringLiteral("Minutes")}));
    }
}

TEST(SessionNotesLanguageNoticeBar, TheMessageNamesTheLanguageInTheUsersLocale) {
    const std::tuple<const char*, QString, QString> cases[] = {
        {"en_US", "de", "Notes in German — set on the Session Notes format"},
        {"en_US", "pt-BR", "Notes in Portuguese — set on the Session Notes format"},
        {"en_US", "xx", "Notes in XX — set on the Session Notes format"},
        {"de_DE", "en", "Notes in Englisch — set on the Session Notes format"},
    };
    for (const auto& [locale, code, text] : cases) {
        // The scope has to exist before message() runs, since the locale picks the language name:
        // "en" reads Englisch under de_DE. A region is dropped, pt-BR giving plain Portuguese, and
        // a code without a known name is shown in capitals, xx as XX.
        LocaleScope scope(locale);
        EXPECT_EQ(SessionNotesLanguageNoticeBar::message(code, QStringLiteral("Session Notes")), text) << locale;
    }
}

TEST(SessionNotesLanguageNoticeBar, OpenSettingsWritesTheTabThenAsksOpensAndActivates) {
    UiKit::ensureInstalled();
    LocaleScope scope("en_US");
    WindowOwner o;
    o.settings.setLastSettingsTab(SettingsTabType::general);
    SessionNotesLanguageNoticeBar::SettingsAccess access;
    access.settings = &o.settings;
    // Reads the stored tab at the moment of the announcement. The step "requested:Formats"
    // therefore proves that the tab was written first; written afterwards, it would still show the
    // general tab set above.
    access.announceSettingsRequest = [&] {
        o.settingsSteps << QStringLiteral("requested:") + settingsTabTypeRawValue(o.settings.lastSettingsTab());
    };
    access.openSettings = [&] { o.settingsSteps << QStringLiteral("open"); };
    access.activate = [&] { o.settingsSteps << QStringLiteral("activate"); };
    SessionNotesLanguageNoticeBar bar({QStringLiteral("de"), QStringLiteral("Minutes")}, access);
    bar.resize(640, 60);
    bar.show();
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(bar.openSettingsButton());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Open Settings"));
    EXPECT_EQ(button->text(QAccessible::Description),
              QStringLiteral("Opens Settings › Formats, where the notes language is set"));
    EXPECT_EQ(bar.openSettingsButton()->fontSize(), 10);
    EXPECT_EQ(bar.messageLabel()->text(), QStringLiteral("Notes in German — set on the Minutes format"));
    EXPECT_TRUE(bar.messageLabel()->wordWrap());
    bar.openSettingsButton()->click();
    EXPECT_EQ(o.settingsSteps, (QStringList{"requested:Formats", "open", "activate"}));
    EXPECT_EQ(o.defaults.value(QStringLiteral("lastSettingsTab"))->toString(), QStringLiteral("Formats"));
}

// The window runs the rule on each applied result and keeps it: raw notes clear it.
TEST(SessionNotesLanguageNoticeBar, TheWindowShowsTheNoticeOfTheAppliedNotes) {
    WindowOwner o;
    o.formats = {sessionFormat("meeting", "Session Notes", QStringLiteral("de"))};
    o.settings.setInputLanguage(QStringLiteral("en"));
    auto view = o.make();
    view->resize(700, 500);
    view->show();
    view->loadSessionFormats();
    // Loading the formats starts the first run by itself, so index 0 exists without a call to
    // startSummary().
    o.runs.answer(0, notesSummary("Plan"));
    ASSERT_TRUE(view->notesLanguageNotice());
    EXPECT_EQ(view->notesLanguageNotice()->code, QStringLiteral("de"));
    ASSERT_TRUE(view->noticeBar());
    EXPECT_TRUE(view->noticeBar()->isVisibleTo(view.get()));
    view->startSummary(false);
    o.runs.answer(1, fallbackSummary(o.session.rawTranscript, std::nullopt));  // kept: the notice stays
    EXPECT_TRUE(view->notesLanguageNotice());
    // The library now offers the same format id without a pin, so the next applied result has
    // nothing to compare with and both the notice and its bar go.
    o.formats = {sessionFormat("meeting", "Session Notes")};
    view->startSummary(false);
    o.runs.answer(2, notesSummary("Plan again"));
    EXPECT_FALSE(view->notesLanguageNotice());
    EXPECT_FALSE(view->noticeBar());
}
