// The menu's capture switch, format section and "Open Last Session" in the real popover on
// an X display, used with real (XTest) clicks; the settings and formats files read back.
#include "TrayWorld.h"

#include "audio/AudioDeviceManager.h"
#include "formats/FormatLibrary.h"
#include "history/RecordingLibrary.h"
#include "history/TranscriptionHistory.h"
#include "menubar/CaptureModeToggle.h"
#include "menubar/CheckmarkMenu.h"
#include "menubar/CompactMenuButton.h"
#include "menubar/HistoryOpenRequest.h"
#include "menubar/MenuBarManager.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/MenuFormatGrid.h"
#include "menubar/MenuFormatRows.h"
#include "menubar/NotesLanguageRow.h"
#include "menubar/PopoverWindow.h"
#include "menubar/SettingsOpener.h"
#include "notes/MeetingStore.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/motion/ReduceMotion.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QAbstractButton>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A missing, unopenable or malformed file gives an empty object, so a waitFor that polls it simply
// tries again until the program has written the value.
QJsonObject readJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Members are built from top to bottom and destroyed in reverse, and later ones take earlier ones:
// the settings file lies in dir, settings reads defaults, recordings takes history and meetings. A
// new member belongs below whatever it depends on.
struct World {
    QTemporaryDir dir;
    JsonUserDefaults defaults{dir.filePath(QStringLiteral("settings.json"))};
    AppSettings settings{defaults};
    StatusManager status{settings};
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    std::unique_ptr<FormatLibrary> library;
    TranscriptionHistory history{dir.filePath(QStringLiteral("history.json"))};
    MeetingStore meetings{dir.filePath(QStringLiteral("meetings.json"))};
    RecordingLibrary recordings{history, meetings};
    std::unique_ptr<MenuBarManager> menu;
    int settingsOpened = 0;

    World() {
        status.announce = [](const QString&, int) {};
        // Both flags must be stored before FormatLibrary is built over the same settings, so that
        // it finds them already true.
        defaults.setBool(QStringLiteral("formatMigrationDone"), true);
        defaults.setBool(QStringLiteral("translateUnificationMigrationDone"), true);
        library = std::make_unique<FormatLibrary>(settings, dir.path());
        // The services hold a raw library pointer and a closure over this World. They are
        // installed before the menu manager exists, so the format rows find them as soon as they
        // are built.
        MenuFormatRows::Services services;
        services.library = library.get();
        services.recordingLibrary = [this] { return &recordings; };
        MenuFormatRows::install(std::move(services));
        SettingsOpener::shared().openWindow = [this] { ++settingsOpened; };
        menu = std::make_unique<MenuBarManager>(status, settings, &devices, MenuCommands{});
        ReduceMotion::setQuery([] { return true; });
    }
    // The menu goes first, while the library and services its rows may use still exist. The hooks
    // after it are process-wide and some capture this, so a later test would otherwise call into a
    // dead World. Clearing the session ID keeps an old request from satisfying a later wait.
    ~World() {
        menu.reset();
        MenuFormatRows::uninstall();
        SettingsOpener::shared().openWindow = {};
        ReduceMotion::setQuery({});
        HistoryOpenRequest::shared().setSessionID(std::nullopt);
    }

    // Both files are read from disk on each call, so the tests check what was really written and
    // not what AppSettings or FormatLibrary hold in memory.
    QJsonObject settingsFile() const { return readJson(dir.filePath(QStringLiteral("settings.json"))); }
    QJsonObject formatsFile() const { return readJson(dir.filePath(QStringLiteral("formats.json"))); }
    // A missing level on the way gives an empty string. With {"overrides": {"meeting":
    // {"outputLanguageOverride": "fr"}}} on disk, override("meeting") is "fr" and
    // override("translate") is empty.
    QString override(const char* id) const {
        return formatsFile()["overrides"].toObject()[QLatin1String(id)].toObject()["outputLanguageOverride"].toString();
    }

    MenuDropdownView* dropdown() const {
        return menu->popover() ? qobject_cast<MenuDropdownView*>(menu->popover()->content()) : nullptr;
    }
    // Null while the popover is absent, or when the row is missing or of another type. A rebuild
    // of the menu may replace the widget, so ask again after each change instead of keeping the
    // pointer.
    template <typename T>
    T* row(MenuRow r) const {
        MenuDropdownView* d = dropdown();
        return d ? dynamic_cast<T*>(d->rowWidget(r)) : nullptr;
    }
    MenuFormatGrid* grid() const { return row<MenuFormatGrid>(MenuRow::formatGrid); }
    // The section once the rebuilds that follow a choice are over.
    MenuFormatGrid* settledGrid() {
        // A grid found by waitFor can still be replaced by a rebuild that follows. Letting the
        // event loop run first gives a pointer that can be held through the several steps of
        // choosing from a menu.
        settleFor(400);
        return grid();
    }

    // The returned copy carries the new ID, by which a test recognises this session in
    // HistoryOpenRequest.
    Meeting addSession(const char* time) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.timestamp = QDateTime::fromString(QLatin1String(time), Qt::ISODate);
        m.durationSeconds = 60;
        m.language = QStringLiteral("en");
        m.fullTranscript = QStringLiteral("S1: Hi");
        m.summary = QStringLiteral("Summary");
        meetings.addMeeting(m, false);
        return m;
    }
};

}  // namespace

// The steps build on each other: what one click stores is what a later step starts from, so their
// order matters.
TEST(FormatSectionOnXvfb, TilesMoreModeTargetNotesAndLastSessionByClicks) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    // Held in a variable declared before World, so the menu is destroyed while the tray host is
    // still held.
    auto trayer = startTrayer();
    World w;
    w.status.setStatus(AppStatus::ready());
    w.addSession("2026-01-01T10:00:00Z");
    const Meeting newest = w.addSession("2026-01-02T10:00:00Z");
    w.menu->start();
    w.menu->presentMenuSurface();
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown() && w.grid(); }));
    settleFor(300);

    // A tile.
    ASSERT_TRUE(press(w.grid()->tile(QStringLiteral("format:raw"))));
    // The click is handled by the event loop, so the file is polled and not read once. The message
    // prints the whole file on failure.
    ASSERT_TRUE(waitFor([&] { return w.settingsFile()["activeFormatID"] == QJsonValue("raw"); }))
        << QJsonDocument(w.settingsFile()).toJson().toStdString();
    EXPECT_TRUE(waitFor([&] { return w.grid() && w.grid()->selectedEntryID() == QLatin1String("format:raw"); }));

    // An entry of "More…"; the press in the dropped-down menu leaves the popover open.
    ASSERT_TRUE(chooseFromMenu(w.grid()->tile(QStringLiteral("more")), w.grid()->moreMenu(), QStringLiteral("email")));
    ASSERT_TRUE(waitFor([&] { return w.settingsFile()["activeFormatID"] == QJsonValue("email"); }));
    // Email is now the dictation format. Meeting mode puts "meeting" into activeFormatID below,
    // and the return to talk mode expects email back.
    EXPECT_EQ(w.settingsFile()["lastQuickFormatID"], QJsonValue("email"));
    EXPECT_TRUE(w.menu->isPopoverShown());

    // Record: the grid gives way to the one session format; the mode is written.
    auto* toggle = w.row<CaptureModeToggle>(MenuRow::captureModeToggle);
    ASSERT_NE(toggle, nullptr);
    ASSERT_TRUE(press(toggle->segment(RecordingMode::meeting)));
    ASSERT_TRUE(waitFor([&] { return w.settingsFile()["lastRecordingMode"] == QJsonValue("meeting"); }));
    EXPECT_EQ(w.settingsFile()["activeFormatID"], QJsonValue("meeting"));
    ASSERT_TRUE(waitFor([&] { return w.grid() && w.grid()->singleFormatRow(); }));

    // The notes language, from the row's menu.
    ASSERT_TRUE(waitFor([&] { return w.grid()->notesLanguageRow() && w.grid()->notesLanguageRow()->isVisible(); }));
    // The row is waited for first and then fetched again from the settled grid, because this
    // pointer is used for both the button and its menu.
    NotesLanguageRow* notes = w.settledGrid()->notesLanguageRow();
    ASSERT_TRUE(chooseFromMenu(notes->languageMenu(), notes->languageMenu()->checkmarkMenu(), QStringLiteral("fr")));
    // The language is stored in formats.json under the session format, not in settings.json.
    ASSERT_TRUE(waitFor([&] { return w.override("meeting") == QLatin1String("fr"); }))
        << QJsonDocument(w.formatsFile()).toJson().toStdString();
    ASSERT_TRUE(waitFor([&] {
        return w.grid() && w.grid()->notesLanguageRow() && w.grid()->notesLanguageRow()->languageMenu()->text() == QStringLiteral("🇫🇷 Français");
    }));

    // Back to Dictate, then the translate tile and its target.
    toggle = w.row<CaptureModeToggle>(MenuRow::captureModeToggle);
    // The toggle was fetched anew above, since the change of mode may have rebuilt its row.
    ASSERT_TRUE(press(toggle->segment(RecordingMode::talk)));
    ASSERT_TRUE(waitFor([&] { return w.settingsFile()["lastRecordingMode"] == QJsonValue("talk"); }));
    EXPECT_EQ(w.settingsFile()["activeFormatID"], QJsonValue("email"));
    ASSERT_TRUE(waitFor([&] { return w.grid() && w.grid()->tile(QStringLiteral("format:translate")); }));
    ASSERT_TRUE(press(w.grid()->tile(QStringLiteral("format:translate"))));
    ASSERT_TRUE(waitFor([&] { return w.grid() && w.grid()->targetLanguageMenu(); }));
    CompactMenuButton* target = w.settledGrid()->targetLanguageMenu();
    ASSERT_TRUE(chooseFromMenu(target, target->checkmarkMenu(), QStringLiteral("de")));
    ASSERT_TRUE(waitFor([&] { return w.override("translate") == QLatin1String("de"); }));
    ASSERT_TRUE(waitFor([&] {
        return w.grid() && w.grid()->targetLanguageMenu() && w.grid()->targetLanguageMenu()->text() == QStringLiteral("🇩🇪 Deutsch");
    }));
    // Comparing the whole list also proves that there is no second mark: an old one left beside
    // German would give two entries.
    QStringList marks;
    for (QAction* a : w.grid()->targetLanguageMenu()->checkmarkMenu()->actions())
        if (CheckmarkMenu::isMarked(a)) marks << a->data().toString();
    EXPECT_EQ(marks, QStringList{"de"});

    // Open Last Session: the newest session is requested and the settings open on History.
    auto* last = w.dropdown()->rowWidget(MenuRow::lastSession);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(press(last));
    // The request must name the session added second, dated one day after the first.
    ASSERT_TRUE(waitFor([&] { return HistoryOpenRequest::shared().sessionID() == newest.id; }));
    EXPECT_TRUE(waitFor([&] { return w.settingsOpened == 1; }));
    EXPECT_EQ(w.settingsFile()["lastSettingsTab"], QJsonValue("History"));
    EXPECT_FALSE(w.menu->isPopoverShown());
}

// Here the clicks are made but must have no effect. Recording is set before the menu starts, so
// the popover opens already locked.
TEST(FormatSectionOnXvfb, ACaptureLocksTheSwitchAndTheSectionInThePopover) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    auto trayer = startTrayer();
    World w;
    w.status.setStatus(AppStatus::recording());
    w.menu->start();
    w.menu->presentMenuSurface();
    ASSERT_TRUE(waitFor([&] { return w.menu->isPopoverShown() && w.grid(); }));
    settleFor(300);
    auto* toggle = w.row<CaptureModeToggle>(MenuRow::captureModeToggle);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->showsLockCaption());
    ASSERT_TRUE(press(toggle->segment(RecordingMode::meeting)));
    ASSERT_TRUE(press(w.grid()->tile(QStringLiteral("format:raw"))));
    // No change is expected, so there is nothing to wait for; the fixed time lets a wrongly
    // accepted click show itself.
    settleFor(300);
    // Talk and "clean" are what a fresh World starts with, as nothing in this test sets either. An
    // accepted click would have left meeting or "raw".
    EXPECT_EQ(w.status.recordingMode(), RecordingMode::talk);
    EXPECT_EQ(w.settings.activeFormatID(), "clean");
    EXPECT_FALSE(w.grid()->isEnabled());
}
