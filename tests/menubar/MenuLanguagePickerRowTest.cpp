// The speech-language row: its label, the two engine sections with the check mark, which
// languages a forced engine allows, when the menu opens, and what a choice writes.
#include "MenuBarTestSupport.h"

#include "menubar/MenuLanguagePickerRow.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// One stretch of the menu that begins at a separator. The three lists hold the language codes from
// each action's data, not its visible text, so the tests compare codes in menu order. checked and
// disabled pick out of entries.
struct Section {
    QString header;
    QStringList entries;
    QStringList checked;
    QStringList disabled;
};

// Emits aboutToShow by hand, so whatever the row does on opening runs without a popup on the
// screen. The result is a snapshot: call it again after a settings change.
QList<Section> sections(QMenu& menu) {
    Q_EMIT menu.aboutToShow();
    QList<Section> out;
    for (QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out.append(Section{a->text(), {}, {}, {}});
            continue;
        }
        // Entries ahead of the first separator land in a section with an empty header, so
        // out.last() has something to return and a stray entry shows up as a wrong section count.
        if (out.isEmpty()) out.append(Section{});
        Section& s = out.last();
        s.entries << a->data().toString();
        if (a->isChecked()) s.checked << a->data().toString();
        if (!a->isEnabled()) s.disabled << a->data().toString();
    }
    return out;
}

}  // namespace

TEST(MenuLanguagePickerRow, LabelSectionsAndTheCheckMarkFollowTheSpokenLanguage) {
    MenuWorld world;
    world.settings.setInputLanguage(QStringLiteral("de"));
    MenuLanguagePickerRow row(world.settings, world.status);
    EXPECT_EQ(row.labelText(), AppSettings::languageFlag(QStringLiteral("de")) + u' ' +
                                   AppSettings::languageDisplayName(QStringLiteral("de")));
    EXPECT_EQ(row.menuButton()->text(), row.labelText());
    EXPECT_EQ(row.menuButton()->accessibleName(), QStringLiteral("Speech language: Deutsch"));
    EXPECT_EQ(row.menuButton()->accessibleDescription(), QStringLiteral("Select the language you speak into the microphone"));

    QList<Section> s = sections(*row.menu());
    ASSERT_EQ(s.size(), 2);
    EXPECT_EQ(s[0].header, QStringLiteral("Fast engine (Parakeet)"));
    EXPECT_EQ(s[1].header, QStringLiteral("Wide engine (Whisper)"));
    EXPECT_EQ(s[0].entries.size() + s[1].entries.size(), 38);
    // With 38 entries in total, this leaves 13 for the wide section.
    EXPECT_EQ(s[0].entries.size(), 25);
    EXPECT_EQ(s[0].checked, QStringList{QStringLiteral("de")});
    EXPECT_TRUE(s[1].checked.isEmpty());

    // A stored code the table does not know: the globe and the code itself, nothing ticked.
    world.settings.setInputLanguage(QStringLiteral("xx"));
    // Read before sections() opens the menu again, so the button text has to follow the setting by
    // itself.
    EXPECT_EQ(row.menuButton()->text(), AppSettings::languageFlag(QStringLiteral("xx")) + QStringLiteral(" xx"));
    s = sections(*row.menu());
    EXPECT_TRUE(s[0].checked.isEmpty() && s[1].checked.isEmpty());
}

TEST(MenuLanguagePickerRow, ForcedParakeetDisablesTheWideSectionAndBusyStatesCloseTheMenu) {
    MenuWorld world;
    MenuLanguagePickerRow row(world.settings, world.status);
    // nullopt means that no engine is forced. Of the three cases just a forced Parakeet closes the
    // wide section; a forced Whisper leaves both sections open.
    struct Engine {
        std::optional<STTEngineType> forced;
        bool wideDisabled;
    } engines[] = {{std::nullopt, false}, {STTEngineType::whisper, false}, {STTEngineType::parakeet, true}};
    for (const Engine& e : engines) {
        world.settings.setSttEngineOverride(e.forced);
        const QList<Section> s = sections(*row.menu());
        ASSERT_EQ(s.size(), 2);
        EXPECT_TRUE(s[0].disabled.isEmpty());
        // Compared with the full entry list, so one wide language left enabled is enough to fail.
        EXPECT_EQ(s[1].disabled, e.wideDisabled ? s[1].entries : QStringList());
    }

    struct State {
        AppStatus status;
        bool enabled;
    } states[] = {{AppStatus::launching(), false}, {AppStatus::recording(), false}, {AppStatus::processing(), false},
                  {AppStatus::ready(), true},      {AppStatus::error(QStringLiteral("x")), true}};
    for (const State& s : states) {
        world.status.setStatus(s.status);
        EXPECT_EQ(row.menuButton()->isEnabled(), s.enabled) << statusLogText(s.status).toStdString();
    }
}

TEST(MenuLanguagePickerRow, AChoiceOnlyWritesTheSettingAndTheSameOneWritesAgain) {
    MenuWorld world;
    world.settings.setInputLanguage(QStringLiteral("en"));
    MenuLanguagePickerRow row(world.settings, world.status);
    int changes = 0;
    // Connected after the start value "en" is set, so the count begins with the choice itself.
    QObject::connect(&world.settings, &AppSettings::inputLanguageChanged, [&] { ++changes; });
    // aboutToShow is not emitted here: the actions must exist as soon as the row is built.
    for (QAction* a : row.menu()->actions())
        if (a->data().toString() == QLatin1String("ja")) a->trigger();
    EXPECT_EQ(world.settings.inputLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(world.defaults.value(QStringLiteral("inputLanguage")).value_or(QJsonValue()).toString(), QStringLiteral("ja"));
    // Takes the stored value away behind the settings' back. The language is still "ja", so the
    // value can come back only if selectLanguage writes without a change.
    world.defaults.remove(QStringLiteral("inputLanguage"));
    row.selectLanguage(QStringLiteral("ja"));
    EXPECT_EQ(changes, 1) << "the same language notifies nobody";
    EXPECT_EQ(world.defaults.value(QStringLiteral("inputLanguage")).value_or(QJsonValue()).toString(), QStringLiteral("ja")) << "but is written";
}
