// The menu's format section: which tiles it offers and highlights, what a choice writes,
// the translation target and the notes language.
#include "FormatMenuTestSupport.h"

#include "formats/FormatAssistantOpenRequest.h"
#include "menubar/CheckmarkMenu.h"
#include "menubar/CompactMenuButton.h"
#include "menubar/MenuFormatGrid.h"
#include "menubar/NotesLanguageRow.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "ui/AccessibleView.h"
#include "ui/ThemeLabel.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Reduced to ids, a single comparison checks both which entries are there and their order, and a
// failure prints readable names.
QStringList ids(const QList<FormatGridEntry>& entries) {
    QStringList out;
    for (const FormatGridEntry& e : entries) out << e.id();
    return out;
}

QStringList ids(const QList<OutputFormat>& formats) {
    QStringList out;
    for (const OutputFormat& f : formats) out << f.id;
    return out;
}

// A separator becomes "—", so the expected list also fixes where the separator stands among the
// actions.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("—") : CheckmarkMenu::title(a));
    return out;
}

// Collects every marked action rather than the first, so a second mark left behind by an update
// shows up as an extra title.
QStringList marked(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        if (CheckmarkMenu::isMarked(a)) out << CheckmarkMenu::title(a);
    return out;
}

// The widget must be non-null and also implement AccessibleView, because the result of the cast is
// used directly. Callers assert on the tile or row first where its absence is a possible outcome.
AccessibleFacts facts(const QWidget* w) { return dynamic_cast<const AccessibleView*>(w)->accessibleFacts(); }

// Couples a view to the two lists its callbacks append to. The lists are declared before the view,
// so they are built first and destroyed last, and a callback never meets a list that is already
// gone.
struct Grid {
    FormatMenuWorld& w;
    QList<OutputFormat> chosen;
    QList<SettingsTabType> opened;
    MenuFormatGrid view;
    Grid(FormatMenuWorld& world, bool withController = false)
        : w(world), view(world.settings, world.status, *world.library, selector(withController),
                         [this](SettingsTabType tab) { opened << tab; }) {}
    // Without a controller the view gets an empty callback and has to write the settings itself.
    // With one, the chosen format is only recorded here, and nothing is written on the view's
    // behalf.
    MenuFormatGrid::SelectFormat selector(bool withController) {
        if (!withController) return {};
        return [this](const OutputFormat& f) { chosen << f; };
    }
};

}  // namespace

TEST(MenuFormatGrid, EntriesAndOverflowPerLibrary) {
    struct Case {
        const char* name;
        std::function<void(FormatMenuWorld&)> setUp;
        // Expected ids in display order. The talk pair is compared with the result for false, the
        // session pair with the result for true.
        QStringList talkEntries, talkOverflow, sessionEntries, sessionOverflow;
    };
    const Case cases[] = {
        {"built-ins only", [](FormatMenuWorld&) {},
         {"format:raw", "format:clean", "format:translate", "more"}, {"email", "todo"}, {"format:meeting"}, {}},
        {"a session format of the user's", [](FormatMenuWorld& w) { w.userFormat("lecture-notes", "Lectures", Format::meeting); },
         {"format:raw", "format:clean", "format:translate", "more"}, {"email", "todo"},
         {"format:meeting", "more"}, {"lecture-notes"}},
        {"a quick format of the user's", [](FormatMenuWorld& w) { w.userFormat("tweet", "Tweet", Format::clean); },
         {"format:raw", "format:clean", "format:translate", "more"}, {"email", "todo", "tweet"}, {"format:meeting"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own world, so a format added by one case cannot turn up in the next.
        FormatMenuWorld w;
        c.setUp(w);
        const QList<OutputFormat>& formats = w.library->formats();
        EXPECT_EQ(ids(MenuFormatGrid::gridEntries(false, formats)), c.talkEntries);
        EXPECT_EQ(ids(MenuFormatGrid::overflowFormats(false, formats)), c.talkOverflow);
        EXPECT_EQ(ids(MenuFormatGrid::gridEntries(true, formats)), c.sessionEntries);
        EXPECT_EQ(ids(MenuFormatGrid::overflowFormats(true, formats)), c.sessionOverflow);
    }
}

TEST(MenuFormatGrid, TilesMenuAndSingleRowAsShown) {
    FormatMenuWorld w;
    // A section that is locked ignores choices, so the status has to be ready before the menu
    // action below can have an effect.
    w.status.setStatus(AppStatus::ready());
    w.userFormat("tweet", "Tweet", Format::clean);
    Grid g(w);
    MenuFormatGrid& grid = g.view;
    ASSERT_NE(grid.tile("format:raw"), nullptr);
    EXPECT_EQ(grid.selectedEntryID(), "format:clean");
    // The overflow formats come first, in library order, followed by a separator and the create
    // action. "Tweet" is therefore at index 2, which the trigger below relies on.
    EXPECT_EQ(titles(grid.moreMenu()), (QStringList{"Email", "To-do List", "Tweet", "—", "Create your own format…"}));
    // The active format, "clean", has a tile of its own, so the overflow menu has nothing to mark.
    EXPECT_TRUE(marked(grid.moreMenu()).isEmpty());
    EXPECT_EQ(facts(grid.tile("more")).name, "More formats");
    EXPECT_EQ(facts(grid.tile("format:clean")).checked, true);
    EXPECT_EQ(facts(grid.tile("format:clean")).description,
              "Default for the next recording — you can change it in the result");

    // A format reached through "More…" highlights no tile.
    grid.moreMenu()->actions().at(2)->trigger();
    spin();
    EXPECT_EQ(w.settings.activeFormatID(), "tweet");
    // "tweet" runs on a quick engine, so it is also remembered as the last quick format. A session
    // format is remembered separately, under lastSessionFormatID.
    EXPECT_EQ(w.settings.lastQuickFormatID(), "tweet");
    // An empty id stands for "no tile highlighted".
    EXPECT_EQ(grid.selectedEntryID(), QString());

    // Record mode without session formats of the user's: one row, no grid.
    w.status.setRecordingMode(RecordingMode::meeting);
    spin();
    // "tweet" does not count here because it is a quick format. Only the built-in session format
    // is left, with no overflow, so tile() finds nothing and the single row takes its place.
    EXPECT_EQ(grid.tile("format:meeting"), nullptr);
    ASSERT_NE(grid.singleFormatRow(), nullptr);
    EXPECT_EQ(facts(grid.singleFormatRow()).name, "Format: Session Notes");
}

TEST(MenuFormatGrid, TileSelectionFollowsTheRemappedActiveIDAndRenames) {
    FormatMenuWorld w;
    w.settings.setActiveFormatID(QStringLiteral("chat"));  // retired, now "clean"
    // The rename changes the name but not the id, so the tile is still found under "format:raw"
    // while its accessible name becomes the new one.
    w.library->updateFormat(QStringLiteral("raw"), QStringLiteral("Verbatim"), QStringLiteral("bolt"), std::nullopt, {});
    // Built after both changes, so the checks cover what the view reads at construction, not how
    // it reacts to a later signal.
    Grid g(w);
    EXPECT_EQ(g.view.selectedEntryID(), "format:clean");
    EXPECT_EQ(facts(g.view.tile("format:raw")).name, "Verbatim");
}

TEST(MenuFormatGrid, TranslateTileFlagAndLabel) {
    struct Case {
        const char* name;
        std::optional<QString> override;
        QString flag, label;
    };
    // Without an override the target falls back to English. A known code gives its flag and the
    // language's own name, so "de" reads "Deutsch". An unknown code gets the globe and appears as
    // it is, so "xx" stays "xx".
    const Case cases[] = {{"no override", std::nullopt, "🇬🇧", "Translate into English"},
                          {"German", QStringLiteral("de"), "🇩🇪", "Translate into Deutsch"},
                          {"outside the table", QStringLiteral("xx"), "🌐", "Translate into xx"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken by position, with the id asserted right after, so a change in the order of the
        // built-ins stops the test here instead of giving puzzling flags.
        OutputFormat f = OutputFormat::builtIns().at(2);
        ASSERT_EQ(f.id, "translate");
        f.outputLanguageOverride = c.override;
        EXPECT_EQ(MenuFormatGrid::tileFlag(f), c.flag);
        EXPECT_EQ(MenuFormatGrid::tileAccessibilityLabel(f), c.label);
    }
    // A format that does not translate is announced by its plain name, with no language added.
    EXPECT_EQ(MenuFormatGrid::tileAccessibilityLabel(OutputFormat::builtIns().at(1)), "Clean Up");
}

TEST(MenuFormatGrid, SelectGoesThroughTheControllerElseWritesTheSteps) {
    ScopedReduceMotion motion(true);
    {
        // The inner scope ends this world before the second one is made, so the run with a
        // controller leaves nothing behind for the run without.
        FormatMenuWorld w;
        w.status.setStatus(AppStatus::ready());
        Grid g(w, true);
        g.view.tile("format:translate")->click();
        ASSERT_EQ(g.chosen.size(), 1);
        EXPECT_EQ(g.chosen.first().id, "translate");
        EXPECT_EQ(w.settings.activeFormatID(), "clean") << "the controller does the writing";
    }
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    w.userFormat("lecture-notes", "Lectures", Format::meeting);
    Grid g(w);
    // With no controller, one click has to set the active format and the last quick format. The
    // recording mode stays at talk, since "translate" is a quick format.
    g.view.tile("format:translate")->click();
    EXPECT_EQ(w.settings.activeFormatID(), "translate");
    EXPECT_EQ(w.settings.lastQuickFormatID(), "translate");
    EXPECT_EQ(w.status.recordingMode(), RecordingMode::talk);
    // Choosing a session format while in talk mode also has to switch the recording mode,
    // otherwise the active format and the mode would disagree.
    g.view.select(w.format("lecture-notes"));
    EXPECT_EQ(w.settings.activeFormatID(), "lecture-notes");
    EXPECT_EQ(w.settings.lastSessionFormatID(), "lecture-notes");
    EXPECT_EQ(w.status.recordingMode(), RecordingMode::meeting);
    spin();
    // "lecture-notes" sits behind "more", so no tile is highlighted, although the entries have
    // already changed to the session set.
    EXPECT_EQ(g.view.selectedEntryID(), QString());
    EXPECT_EQ(ids(g.view.entries()), (QStringList{"format:meeting", "more"}));
}

TEST(MenuFormatGrid, LockedSectionIgnoresEveryChoice) {
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    w.settings.setActiveFormatID(QStringLiteral("translate"));
    Grid g(w);
    // Shows that the section starts out unlocked, so the later disabled state can only come from
    // the change of status.
    ASSERT_TRUE(g.view.isEnabled());
    QMenu* more = g.view.moreMenu();
    // The capture starts while the menu is open.
    w.status.setStatus(AppStatus::recording());
    // Checked without spin() in between: the lock has to take effect within the status change
    // itself, not at some later update.
    EXPECT_FALSE(g.view.isEnabled());
    // Disabling a widget blocks input to it, but not an action triggered in a menu already
    // fetched, nor a direct call. The menu action, the target setter, the assistant and select()
    // are therefore each tried, and each has to respect the lock.
    more->actions().at(0)->trigger();
    g.view.setTranslationTarget(QStringLiteral("fr"));
    g.view.openFormatAssistant();
    g.view.select(w.format("raw"));
    EXPECT_EQ(w.settings.activeFormatID(), "translate");
    // Still the value the format started with. "fr" would show here if the target setter had gone
    // through.
    EXPECT_EQ(w.format("translate").outputLanguageOverride, "en");
    EXPECT_TRUE(g.opened.isEmpty());
    EXPECT_FALSE(FormatAssistantOpenRequest::shared().isPending());
}

TEST(MenuFormatGrid, CreateYourOwnFormatRaisesTheRequestThenOpensTheFormatsTab) {
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    // Holds the state of the request at the moment the tab callback runs, which is how the test
    // proves that the request is raised before the tab opens. Reading it afterwards would not show
    // the order.
    std::vector<bool> pendingWhenOpened;
    // Built directly instead of through Grid, because the callback has to sample the request and
    // not just note the tab.
    MenuFormatGrid grid(w.settings, w.status, *w.library, {}, [&](SettingsTabType tab) {
        EXPECT_EQ(tab, SettingsTabType::formats);
        pendingWhenOpened.push_back(FormatAssistantOpenRequest::shared().isPending());
    });
    QSignalSpy changes(&FormatAssistantOpenRequest::shared(), &FormatAssistantOpenRequest::isPendingChanged);
    grid.moreMenu()->findChild<QAction*>(QStringLiteral("createFormat"));
    // Looks the action up by object name, so the test depends neither on its title nor on its
    // position after the overflow formats.
    for (QAction* a : grid.moreMenu()->actions())
        if (a->objectName() == QLatin1String("createFormat")) a->trigger();
    // Asks again while the first request is still pending. The tab opens a second time, giving two
    // recorded values, but the pending flag does not change again.
    grid.openFormatAssistant();
    EXPECT_EQ(pendingWhenOpened, (std::vector<bool>{true, true}));
    EXPECT_EQ(changes.count(), 1) << "an already pending request is not written again";
    // The request object is shared by the whole process. Left pending, it would disturb tests that
    // run later, such as the one expecting a locked section to leave it untouched.
    FormatAssistantOpenRequest::shared().setPending(false);
}

TEST(MenuFormatGrid, TranslationTargetPerFormatAndSpeech) {
    struct Case {
        const char* name;
        Format engine;
        std::optional<QString> override;
        QString speech;
        // nullopt means the format has no translation target at all. The flag in the target tells
        // whether its code equals the speech language.
        std::optional<MenuFormatGrid::TranslationTarget> target;
    };
    // Only the translate engine has a target, so the session format gives none despite its "de"
    // override. Translating without an override gives "en", and with "de" as the speech language
    // the flag is false. "pt" against "pt-BR" is false too, because whole codes are compared, not
    // just the language part.
    const Case cases[] = {
        {"clean", Format::clean, std::nullopt, "en", std::nullopt},
        {"session", Format::meeting, QStringLiteral("de"), "en", std::nullopt},
        {"translate without override", Format::translate, std::nullopt, "de", MenuFormatGrid::TranslationTarget{"en", false}},
        {"into the speech language", Format::translate, QStringLiteral("de"), "de", MenuFormatGrid::TranslationTarget{"de", true}},
        {"exact comparison", Format::translate, QStringLiteral("pt"), "pt-BR", MenuFormatGrid::TranslationTarget{"pt", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputFormat f;
        f.engine = c.engine;
        f.outputLanguageOverride = c.override;
        EXPECT_EQ(MenuFormatGrid::translationTarget(f, c.speech), c.target);
    }
}

TEST(MenuFormatGrid, TargetMenuWritesTheFormatAndTheRowFollows) {
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    // German speech is chosen so that picking "de" as the target further down makes both languages
    // equal and brings up the caption.
    w.settings.setInputLanguage(QStringLiteral("de"));
    Grid g(w);
    EXPECT_EQ(g.view.targetLanguageMenu(), nullptr) << "no row for a format that does not translate";
    // Set after the view was built, so the target row has to appear through an update.
    w.settings.setActiveFormatID(QStringLiteral("translate"));
    // The built-in without any override: "en" is written explicitly when chosen.
    w.library->updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt,
                            FormatLibrary::LanguageOverride(std::optional<QString>()));
    spin();
    ASSERT_NE(g.view.targetLanguageMenu(), nullptr);
    EXPECT_EQ(g.view.targetLanguageMenu()->text(), "🇬🇧 English");
    // The mark follows the effective target: English is marked although no override is stored.
    EXPECT_EQ(marked(g.view.targetLanguageMenu()->checkmarkMenu()), QStringList{"🇬🇧 English"});
    EXPECT_EQ(g.view.sameLanguageCaption(), nullptr);
    // Picks a row by the language code in the action's data and asks the view for its menu on
    // every call, so no menu pointer is kept across an update.
    const auto choose = [&](const char* code) {
        for (QAction* a : g.view.targetLanguageMenu()->checkmarkMenu()->actions())
            if (a->data().toString() == QLatin1String(code)) a->trigger();
        spin();
    };
    // Attached after the override was cleared, so that write is not counted.
    QSignalSpy writes(w.library.get(), &FormatLibrary::formatsChanged);
    // English is already the effective target, yet this has to write, because nothing is stored so
    // far. The repeated choice below finds "en" stored and writes nothing, so the comparison is
    // with the stored override and not with the fallback.
    choose("en");
    EXPECT_EQ(writes.count(), 1);
    // Reads the stored JSON, where a change to a built-in is kept under "overrides" by the
    // format's id.
    EXPECT_EQ(w.file()["overrides"].toObject()["translate"].toObject()["outputLanguageOverride"], QJsonValue("en"));
    choose("en");
    EXPECT_EQ(writes.count(), 1) << "the current target again writes nothing";

    choose("de");
    EXPECT_EQ(w.file()["overrides"].toObject()["translate"].toObject()["outputLanguageOverride"], QJsonValue("de"));
    EXPECT_EQ(g.view.targetLanguageMenu()->text(), "🇩🇪 Deutsch");
    ASSERT_NE(g.view.sameLanguageCaption(), nullptr);
    EXPECT_EQ(g.view.sameLanguageCaption()->text(),
              "Same as your speech language — the text is only cleaned up, not translated.");
    EXPECT_EQ(facts(g.view.tile("format:translate")).name, "Translate into Deutsch");
    // Changing the speech language alone has to remove the caption: the target is still "de", but
    // it no longer equals "fr".
    w.settings.setInputLanguage(QStringLiteral("fr"));
    spin();
    EXPECT_EQ(g.view.sameLanguageCaption(), nullptr);

    // A target outside the table, and a translating format of the user's.
    w.library->updateFormat(QStringLiteral("translate"), std::nullopt, std::nullopt, std::nullopt,
                            FormatLibrary::LanguageOverride(QStringLiteral("xx")));
    spin();
    EXPECT_EQ(g.view.targetLanguageMenu()->text(), "🌐 xx");
    // The menu has no row for "xx", so no language is marked, while the button still shows the
    // code.
    EXPECT_TRUE(marked(g.view.targetLanguageMenu()->checkmarkMenu()).isEmpty());
    w.userFormat("to-spanish", "Spanish", Format::translate, QStringLiteral("es"));
    g.view.select(w.format("to-spanish"));
    spin();
    // The menu edits whichever format is active, here the user's own, whose override goes from
    // "es" to "it".
    choose("it");
    EXPECT_EQ(w.format("to-spanish").outputLanguageOverride, "it");
}

TEST(NotesLanguageRow, DisplayedFormatAndLabel) {
    FormatMenuWorld w;
    const OutputFormat meeting = w.format("meeting");
    const OutputFormat clean = w.format("clean");
    OutputFormat pinned = meeting;
    pinned.outputLanguageOverride = QStringLiteral("de");
    OutputFormat emptyPin = meeting;
    // An override that is present but empty, which is not the same as having none. Its label has
    // to read as if nothing were pinned.
    emptyPin.outputLanguageOverride = QString();
    // Copied from the pinned format, so it keeps the session engine and the "de" override. Only
    // its identity differs.
    OutputFormat lectures = pinned;
    lectures.id = QStringLiteral("lectures");
    lectures.name = QStringLiteral("Lectures");
    lectures.isBuiltIn = false;
    const QList<OutputFormat> plain = w.library->formats();
    QList<OutputFormat> withPin = plain;
    // Position 5 has to be the built-in session format for the pinned copy to replace it. If the
    // built-ins are reordered, this index must move too.
    withPin.replace(5, pinned);
    QList<OutputFormat> withLectures = plain;
    withLectures << lectures;
    struct Case {
        const char* name;
        OutputFormat active;
        QList<OutputFormat> formats;
        QString lastSession;
        // The id of the format the row stands for, or nullopt when there is nothing to show.
        std::optional<QString> shown;
    };
    // An active session format is shown with or without a pin. In dictation a session format is
    // shown only if it pins a language. The last one used is tried first; if its id is gone
    // ("deleted") or names a quick format ("clean"), the built-in one is taken instead.
    const Case cases[] = {
        {"session format active, no pin", meeting, plain, "meeting", QStringLiteral("meeting")},
        {"dictation, session pins nothing", clean, plain, "meeting", std::nullopt},
        {"dictation, session pins a language", clean, withPin, "meeting", QStringLiteral("meeting")},
        {"dictation, last session format gone", clean, withPin, "deleted", QStringLiteral("meeting")},
        {"dictation, last is the user's pinned one", clean, withLectures, "lectures", QStringLiteral("lectures")},
        {"dictation, last id names a quick format", clean, withPin, "clean", QStringLiteral("meeting")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = NotesLanguageRow::displayedFormat(c.active, c.formats, c.lastSession);
        EXPECT_EQ(shown ? std::optional(shown->id) : std::nullopt, c.shown);
    }
    EXPECT_EQ(NotesLanguageRow::selectionLabel(meeting), "Same as recording");
    EXPECT_EQ(NotesLanguageRow::selectionLabel(emptyPin), "Same as recording");
    EXPECT_EQ(NotesLanguageRow::selectionLabel(pinned), "🇩🇪 Deutsch");
    OutputFormat odd = meeting;
    odd.outputLanguageOverride = QStringLiteral("xx");
    EXPECT_EQ(NotesLanguageRow::selectionLabel(odd), "🌐 xx");
}

TEST(NotesLanguageRow, ChoicesWriteThePinOnlyWhenItChanges) {
    struct Case {
        const char* name;
        std::optional<QString> before;  // the built-in session format's override record
        std::optional<QString> choice;
        bool writes;
        std::optional<QString> after;
    };
    // A write is expected only where the stored value and the choice differ. An empty pin and no
    // pin have the same label but are different values, so choosing "same as recording" on an
    // empty pin still writes, and leaves no override.
    const Case cases[] = {
        {"pin a language", std::nullopt, QStringLiteral("de"), true, QStringLiteral("de")},
        {"same language again", QStringLiteral("de"), QStringLiteral("de"), false, QStringLiteral("de")},
        {"another language", QStringLiteral("de"), QStringLiteral("fr"), true, QStringLiteral("fr")},
        {"clear the pin", QStringLiteral("de"), std::nullopt, true, std::nullopt},
        {"same as recording, nothing pinned", std::nullopt, std::nullopt, false, std::nullopt},
        {"an empty pin is cleared", QString(), std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormatMenuWorld w;
        w.status.setStatus(AppStatus::ready());
        // An empty string still counts as a value here, so the empty-pin case does store its
        // override. Only nullopt skips this step.
        if (c.before)
            w.library->updateFormat(QStringLiteral("meeting"), std::nullopt, std::nullopt, std::nullopt,
                                    FormatLibrary::LanguageOverride(c.before));
        w.settings.setActiveFormatID(QStringLiteral("meeting"));
        NotesLanguageRow row(*w.library, w.settings, &w.status);
        // Attached after the starting override is stored, so the count covers setNotesLanguage()
        // alone.
        QSignalSpy writes(w.library.get(), &FormatLibrary::formatsChanged);
        row.setNotesLanguage(c.choice, w.format("meeting"));
        EXPECT_EQ(writes.count(), c.writes ? 1 : 0);
        EXPECT_EQ(w.format("meeting").outputLanguageOverride, c.after);
    }
}

TEST(NotesLanguageRow, MenuLabelCheckMarkNoteAndTheDictateReminder) {
    FormatMenuWorld w;
    w.status.setStatus(AppStatus::ready());
    w.settings.setInputLanguage(QStringLiteral("en"));
    w.status.setRecordingMode(RecordingMode::meeting);
    w.settings.setActiveFormatID(QStringLiteral("meeting"));
    Grid g(w);
    NotesLanguageRow* row = g.view.notesLanguageRow();
    ASSERT_NE(row, nullptr);
    // isHidden() tells whether the row itself was hidden. isVisible() would not do, as the test
    // shows no window.
    EXPECT_FALSE(row->isHidden());
    EXPECT_EQ(row->leadingText(), "Write notes in");
    EXPECT_EQ(row->languageMenu()->text(), "Same as recording");
    QMenu* menu = row->languageMenu()->checkmarkMenu();
    // The "Same as recording" row and the separator come before the 38 languages.
    EXPECT_EQ(menu->actions().size(), 2 + 38);
    EXPECT_EQ(titles(menu).mid(0, 3), (QStringList{"Same as recording", "—", "🇬🇧 English"}));
    EXPECT_EQ(marked(menu), QStringList{"Same as recording"});
    EXPECT_FALSE(row->experimentalNote()->showsNote());

    for (QAction* a : menu->actions())
        if (a->data().toString() == QLatin1String("de")) a->trigger();
    spin();
    // Fetched again after each update rather than trusting the earlier pointer.
    row = g.view.notesLanguageRow();
    EXPECT_EQ(w.file()["overrides"].toObject()["meeting"].toObject()["outputLanguageOverride"], QJsonValue("de"));
    EXPECT_EQ(row->languageMenu()->text(), "🇩🇪 Deutsch");
    EXPECT_EQ(marked(row->languageMenu()->checkmarkMenu()), QStringList{"🇩🇪 Deutsch"});
    EXPECT_TRUE(row->experimentalNote()->showsNote()) << "notes in German from English speech";

    // In Dictate mode the pinned session format shows as a reminder, until the pin goes.
    g.view.select(w.format("clean"));
    spin();
    row = g.view.notesLanguageRow();
    EXPECT_FALSE(row->isHidden());
    // In session mode the row says "Write notes in". Here it names the format instead, since the
    // pinned format is not the active one.
    EXPECT_EQ(row->leadingText(), "Session Notes in");
    // Index 0 is "Same as recording", which removes the pin and with it the reason for the
    // reminder.
    row->languageMenu()->checkmarkMenu()->actions().at(0)->trigger();
    spin();
    // The row object still exists and is merely hidden, unlike the target language menu, which is
    // null when it does not apply.
    EXPECT_TRUE(g.view.notesLanguageRow()->isHidden());
    EXPECT_EQ(w.format("meeting").outputLanguageOverride, std::nullopt);
}
