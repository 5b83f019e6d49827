// The General sections other than the keys, each over settings in a file of its own: what
// they show for what is stored, and what they store for what the user does.
#include "GeneralTestSupport.h"

#include "audio/AudioDeviceManager.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/autostart/XdgAutostartEntry.h"
#include "platform/autostart/fakes/FakeLoginItemService.h"
#include "settings_window/AutoSaveSessionsSection.h"
#include "settings_window/AutoStopOnSilenceSection.h"
#include "settings_window/LaunchAtLoginSection.h"
#include "settings_window/MicrophoneSourceSection.h"
#include "settings_window/SectionHeading.h"
#include "settings_window/SpeechLanguageSection.h"
#include "settings_window/ToggleModeSection.h"
#include "support/TestSupport.h"
#include "ui/CustomToggle.h"
#include "ui/ThemeLabel.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace mb;
using namespace mb::test;

namespace {

// Builds one settings section at a time over its own settings file, acts on it as a user would,
// and compares the widgets with what `stored()` reads back. Traffic is checked both ways: a click,
// step or menu choice has to reach the store, and a change made through the settings object has to
// redraw the section. Values meant to exist before the section does are put into `defaults`,
// followed by `launch()`, and then the section is built. The device, folder and login tests also
// change the world outside the settings and expect the section to catch up, either on a
// notification or when it is next shown.
QString accessibleText(QWidget* w, QAccessible::Text t) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(t) : QString();
}

// Sends a real mouse click to the middle of the widget, so a null or hidden one fails here.
// ASSERT_TRUE leaves just this helper, and the calling test goes on to its next check. Pending
// events are handled before returning, so the caller sees their effects.
void click(QWidget* w) {
    ASSERT_TRUE(w && w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    QCoreApplication::processEvents();
}

template <class T>
std::unique_ptr<T> shown(std::unique_ptr<T> w) {
    // Takes the section over, shows it and hands it back. The fixed width of 560 matters to tests
    // that depend on how much text fits, and waiting for exposure makes the section visible, as
    // `click` requires.
    w->resize(560, w->sizeHint().height());
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    return w;
}

}  // namespace

// --- Toggle mode and the quick-recording length ---

TEST(ToggleModeSection, EachFlipIsStoredThenCallsBackOnce) {
    MB_REQUIRE_X11();
    SettingsFile file;
    int callbacks = 0;
    auto section = shown(std::make_unique<ToggleModeSection>(*file.settings, [&] { ++callbacks; }));
    EXPECT_FALSE(section->toggle()->isOn());
    bool storedWhenCalled = false;
    // A second section over the same settings. Its callback reads the store itself, so the flag
    // turns true only if the new value was written before the call.
    ToggleModeSection second(*file.settings, [&] { storedWhenCalled = file.stored().boolValue(QStringLiteral("hotkeyToggleMode")) == true; });
    click(section->toggle());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("hotkeyToggleMode")), true);
    EXPECT_EQ(callbacks, 1);
    click(section->toggle());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("hotkeyToggleMode")), false);
    EXPECT_EQ(callbacks, 2);
    // A change from elsewhere redraws the switch and calls nobody.
    file.settings->setHotkeyToggleMode(true);
    EXPECT_TRUE(section->toggle()->isOn());
    EXPECT_EQ(callbacks, 2);
    // Back to off, so that the next flip goes from off to on; the second section's callback looks
    // for a stored true.
    file.settings->setHotkeyToggleMode(false);
    // This section was not shown, so it is flipped through click() on the switch and not with the
    // mouse helper, which insists on a visible widget.
    second.toggle()->click();
    EXPECT_TRUE(storedWhenCalled) << "the callback runs after the write";
    EXPECT_EQ(accessibleText(section->toggle(), QAccessible::Name), QStringLiteral("Toggle Mode"));
}

TEST(MaxQuickRecordingSection, StoredSecondsShowAsRoundedMinutesAndStepsStoreMinutesTimesSixty) {
    MB_REQUIRE_X11();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One stored length, the minutes it should show, the steps to take from there and what the
    // store should hold afterwards.
    struct Case {
        const char* name;
        std::optional<double> stored;
        int shown;
        int steps;
        std::optional<double> storedAfter;  // none: nothing written
    };
    // Shown minutes are the seconds divided by 60, rounded and held within 1 to 60: 90 s is 1.5
    // and shows 2, 89 s is about 1.48 and shows 1. A step starts from the shown minutes, not from
    // the stored seconds. So 20 s shows 1 and a step up stores 2 x 60 = 120, and 86400 s shows 60
    // and a step down stores 59 x 60 = 3540.
    const Case cases[] = {
        {"nothing stored", {}, 10, 0, {}},
        {"90 s rounds up", 90, 2, 0, 90},
        {"89 s rounds down", 89, 1, 0, 89},
        {"up from 10", 600, 10, 1, 660},
        {"down from 10", 600, 10, -1, 540},
        {"no higher than 60", 3600, 60, 1, 3600},
        {"no lower than 1", 60, 1, -1, 60},
        {"20 s shows clamped until a step", 20, 1, 0, 20},
        {"20 s stepped up", 20, 1, 1, 120},
        {"the ceiling shows 60", 86400, 60, 0, 86400},
        {"the ceiling stepped down", 86400, 60, -1, 3540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        if (c.stored) {
            file.defaults->setDouble(QStringLiteral("maxQuickRecordingSeconds"), *c.stored);
            // Comes after the write to `defaults` and before the section is built, so the section
            // starts with a length that no stepper chose.
            file.launch();
        }
        auto section = shown(std::make_unique<MaxQuickRecordingSection>(*file.settings));
        EXPECT_EQ(section->stepper()->value(), c.shown);
        EXPECT_EQ(section->stepper()->text(), QStringLiteral("%1 min").arg(c.shown));
        // Zero steps must write nothing. The 90 s row shows 2 minutes, yet has to stay at 90 and
        // not turn into 120.
        section->stepper()->stepBy(c.steps);
        // Both sides are optionals, so the row with nothing stored passes only while the key is
        // still absent.
        EXPECT_EQ(file.stored().doubleValue(QStringLiteral("maxQuickRecordingSeconds")), c.storedAfter);
        EXPECT_EQ(accessibleText(section->stepper(), QAccessible::Value),
                  QStringLiteral("%1 minutes").arg(section->stepper()->value()));
    }
    // Lengths no stepper wrote must not break it.
    for (double s : {nan, inf, -inf, 1e300, -5.0}) EXPECT_GE(MaxQuickRecordingSection::quickRecordingMinutes(s), 1) << s;
    // Converting NaN, an infinity or 1e300 straight to int is undefined in C++, so such values
    // have to be brought into range before the minutes become a whole number.
    for (double s : {nan, inf, -inf, 1e300, -5.0}) EXPECT_LE(MaxQuickRecordingSection::quickRecordingMinutes(s), 60) << s;
    SettingsFile file;
    auto section = shown(std::make_unique<MaxQuickRecordingSection>(*file.settings));
    // Infinity is held at the upper end and shows 60, while NaN has no place in the range and
    // shows 10, the same as when nothing is stored.
    file.settings->setMaxQuickRecordingSeconds(inf);
    EXPECT_EQ(section->stepper()->value(), 60);
    file.settings->setMaxQuickRecordingSeconds(nan);
    EXPECT_EQ(section->stepper()->value(), 10);
}

// --- The microphone ---

TEST(MicrophoneSourceSection, FollowsTheDeviceListAndKeepsTheRememberedDevice) {
    MB_REQUIRE_X11();
    auto system = std::make_shared<FakeAudioDeviceSystem>();
    using D = FakeAudioDeviceSystem::Device;
    const D desk{7, 1, QStringLiteral("uid-desk"), QStringLiteral("Desk Mic"), {}};
    // Shares its name with the first device, so the name cannot tell them apart. The picker has to
    // carry the uid as item data, which the checks on currentData() read.
    const D twin{8, 1, QStringLiteral("uid-twin"), QStringLiteral("Desk Mic"), {}};
    // The transport is what sets this device apart from the others and makes the note appear.
    const D phone{9, 1, QStringLiteral("uid-phone"), QStringLiteral("Phone"), AudioTransport::continuityCaptureWireless};
    system->devices = {desk, twin, phone};
    QStringList persisted;
    // Starts with the second of the two equal names as the remembered device. Each uid the manager
    // hands over for storing is collected, so the last entry is the newest choice.
    AudioDeviceManager manager(system, QStringLiteral("uid-twin"), [&](const QString& uid) { persisted << uid; });
    manager.installDeviceListListener();
    auto section = shown(std::make_unique<MicrophoneSourceSection>(manager));
    QComboBox* picker = section->picker();
    EXPECT_EQ(picker->width(), 280);
    EXPECT_EQ(picker->accessibleName(), QStringLiteral("Microphone input"));
    QStringList items;
    for (int i = 0; i < picker->count(); ++i) items << picker->itemText(i);
    EXPECT_EQ(items, (QStringList{"System Default", "Desk Mic", "Desk Mic", "Phone"})) << "both devices of one name";
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("uid-twin"));
    EXPECT_TRUE(section->continuityNote()->isHidden());

    // Unplugged: the default shows, the uid stays; plugged back in, it shows again.
    system->devices = {desk, phone};
    system->notifyDeviceListChanged();
    // Lets the event loop run before the picker is read, since the new list need not have reached
    // it by the time the notification returns.
    settle(20);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_EQ(manager.selectedDeviceUID(), QStringLiteral("uid-twin"));
    system->devices = {desk, twin, phone};
    system->notifyDeviceListChanged();
    settle(20);
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("uid-twin"));

    // The phone shows the note; another choice hides it.
    picker->setCurrentIndex(3);
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the test
    // sends the signal itself. Row 0 is the system default and the devices follow in list order,
    // which puts the phone at 3.
    Q_EMIT picker->activated(3);
    EXPECT_EQ(persisted.last(), QStringLiteral("uid-phone"));
    EXPECT_FALSE(section->continuityNote()->isHidden());
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    EXPECT_TRUE(section->continuityNote()->isHidden());

    // "System Default" chosen while the device is away forgets it.
    system->devices = {phone};
    system->notifyDeviceListChanged();
    settle(20);
    picker->setCurrentIndex(0);
    // With the chosen desk microphone gone the picker already stands at row 0, so
    // setCurrentIndex(0) changes nothing and emits nothing. The choice can be noticed only through
    // activated(), which fires even when the same row is picked again.
    Q_EMIT picker->activated(0);
    EXPECT_EQ(persisted.last(), QString());
    system->devices = {desk, twin, phone};
    system->notifyDeviceListChanged();
    settle(20);
    // The desk microphone is back in the list but is not selected again, which shows that the
    // choice was forgotten and not just hidden while the device was away.
    EXPECT_EQ(picker->currentIndex(), 0);

    system->devices.clear();
    system->notifyDeviceListChanged();
    settle(20);
    EXPECT_EQ(picker->count(), 1);
    EXPECT_EQ(picker->currentText(), QStringLiteral("System Default"));
}

// --- Auto-save ---

namespace {

// Works the real folder panel once it is up: types the path and presses Enter, or cancels.
void answerPanel(const std::optional<QString>& path, bool* seen) {
    // Has to be called before the click that opens the panel, because that click does not return
    // until the panel closes; the timer fires inside the panel's own event loop. If no panel is up
    // after 50 ms, the function arms itself again. The flag is kept by pointer and has to live
    // until the answer is given.
    QTimer::singleShot(50, [path, seen] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel) return answerPanel(path, seen);
        *seen = true;
        // The steps below look for a child widget, which works only with Qt's own dialog; a native
        // panel has no Qt children to find.
        EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Choose"));
        if (!path) {
            QTest::keyClick(panel, Qt::Key_Escape);
            return;
        }
        // The object name Qt gives to the path field inside its own file dialog.
        auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        edit->setFocus();
        edit->setText(*path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

}  // namespace

// Goes through the folder choice in one run, each part starting from the state the last one left:
// cancelled, chosen, off and on again, changed while off, refused, and chosen well once more.
TEST(AutoSaveSessionsSection, TheRealPanelChoosesTheFolderAndTheSwitchGoesOnOnlyWithOne) {
    MB_REQUIRE_X11();
    SettingsFile file;
    QTemporaryDir notes;
    auto section = shown(std::make_unique<AutoSaveSessionsSection>(*file.settings));
    EXPECT_EQ(section->folderText()->fullText(), QStringLiteral("No folder selected"));

    // Switched on without a folder: the panel; cancelled, nothing changes.
    bool seen = false;
    answerPanel(std::nullopt, &seen);
    click(section->toggle());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(section->toggle()->isOn());
    // Cancelling must leave both keys absent, which is stricter than finding the switch stored as
    // false.
    EXPECT_FALSE(file.stored().contains(QStringLiteral("autoSaveSessionsEnabled")));
    EXPECT_FALSE(file.stored().contains(QStringLiteral("autoSaveSessionsFolderBookmark")));

    // A folder typed and Enter pressed: stored, shown, switched on.
    seen = false;
    answerPanel(notes.path(), &seen);
    click(section->toggle());
    EXPECT_TRUE(seen);
    EXPECT_TRUE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("autoSaveSessionsEnabled")), true);
    // The store holds the canonical path, with symbolic links resolved. The temporary folder may
    // lie behind such a link, so its plain path could differ.
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("autoSaveSessionsFolderBookmark")), QDir(notes.path()).canonicalPath());
    EXPECT_EQ(section->folderName(), QDir(notes.path()).canonicalPath());

    // Off touches nothing else; on again with a folder needs no panel.
    click(section->toggle());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("autoSaveSessionsEnabled")), false);
    EXPECT_EQ(section->folderName(), QDir(notes.path()).canonicalPath());
    // No answer is armed for this click. Should a panel open after all, the click would wait in it
    // and the test would hang instead of passing unnoticed.
    click(section->toggle());
    EXPECT_TRUE(section->toggle()->isOn());

    // "Choose Folder…" while off changes the folder, never the switch.
    click(section->toggle());
    QTemporaryDir other;
    seen = false;
    answerPanel(other.path(), &seen);
    click(section->chooseButton());
    EXPECT_TRUE(seen);
    EXPECT_FALSE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("autoSaveSessionsFolderBookmark")), QDir(other.path()).canonicalPath());

    // A folder nobody can write into is refused; the earlier choice stays.
    seen = false;
    // /proc exists and can be opened, but no file can be created in it, not even by root. The
    // refusal therefore has to come from trying the folder and not from finding it missing.
    answerPanel(QStringLiteral("/proc"), &seen);
    click(section->chooseButton());
    EXPECT_TRUE(seen);
    EXPECT_EQ(section->folderError(), AutoSaveSessionsSection::refusedText());
    EXPECT_TRUE(section->errorLine()->isVisible());
    EXPECT_EQ(section->errorLine()->text(), QStringLiteral("Could not save access to this folder. Please choose a different one."));
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("autoSaveSessionsFolderBookmark")), QDir(other.path()).canonicalPath());
    EXPECT_EQ(section->folderName(), QDir(other.path()).canonicalPath());
    // The next good choice clears the line.
    seen = false;
    answerPanel(notes.path(), &seen);
    click(section->chooseButton());
    EXPECT_FALSE(section->errorLine()->isVisible());
}

// The section looks at the folder when it appears. So the test hides it, deletes the folder and
// shows it again, and expects the display to change while the switch and the stored path stay.
TEST(AutoSaveSessionsSection, AFolderDeletedWhileClosedIsReportedAtTheNextAppearance) {
    MB_REQUIRE_X11();
    SettingsFile file;
    // Held by pointer so that reset() can delete the folder in the middle of the test.
    auto gone = std::make_unique<QTemporaryDir>();
    // Taken while the folder still exists, because canonicalPath() returns an empty string for a
    // path that is gone.
    const QString folder = QDir(gone->path()).canonicalPath();
    ASSERT_TRUE(file.settings->setAutoSaveFolder(folder));
    file.settings->setAutoSaveSessionsEnabled(true);
    auto section = shown(std::make_unique<AutoSaveSessionsSection>(*file.settings));
    EXPECT_EQ(section->folderName(), folder);
    EXPECT_FALSE(section->folderError());
    section->hide();
    gone.reset();
    section->show();
    settle(30);
    EXPECT_EQ(section->folderError(), AutoSaveSessionsSection::unavailableText());
    EXPECT_EQ(section->folderText()->fullText(), QStringLiteral("No folder selected"));
    EXPECT_TRUE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("autoSaveSessionsFolderBookmark")), folder) << "the stored value stays";
    // Switching off leaves the line until the next appearance.
    click(section->toggle());
    EXPECT_TRUE(section->errorLine()->isVisible());
    section->hide();
    section->show();
    settle(30);
    // The folder is still missing, but with the switch off the new appearance has nothing to
    // report, so the line goes.
    EXPECT_FALSE(section->errorLine()->isVisible());
}

TEST(AutoSaveSessionsSection, ALongPathShowsOnOneLineElidedInTheMiddle) {
    MB_REQUIRE_X11();
    SettingsFile file;
    QTemporaryDir base;
    QString deep = base.path();
    // Twelve levels of 28 or 29 characters add 338 to the path, far more than a section 560 pixels
    // wide can draw on one line.
    for (int i = 0; i < 12; ++i) deep += QStringLiteral("/a-rather-long-folder-name-%1").arg(i);
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(file.settings->setAutoSaveFolder(deep));
    auto section = shown(std::make_unique<AutoSaveSessionsSection>(*file.settings));
    const QString drawn = section->folderText()->text();
    EXPECT_EQ(section->folderText()->fullText(), QDir(deep).canonicalPath());
    // 0x2026 is the ellipsis character. Together with the two checks that the first and last parts
    // survive, it shows that the cut lies in the middle.
    EXPECT_TRUE(drawn.contains(QChar(0x2026))) << drawn.toStdString();
    EXPECT_TRUE(drawn.endsWith(QStringLiteral("name-11")));
    EXPECT_TRUE(drawn.startsWith(QStringLiteral("/")));
    EXPECT_FALSE(drawn.contains(QLatin1Char('\n')));
}

// --- Speech language ---

namespace {

// Turns a menu into a flat list that can be compared. Group headers are separators with a text and
// get a "# " in front; language rows are named by the code in their data and not by their label,
// which carries a flag and the language's own name.
QStringList rowsOf(QMenu* menu, bool withHeaders = true) {
    QStringList rows;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            if (withHeaders) rows << QStringLiteral("# ") + a->text();
        } else {
            rows << a->data().toString();
        }
    }
    return rows;
}

}  // namespace

TEST(SpeechLanguageSection, BothGroupsInTheLocalesOrder) {
    MB_REQUIRE_X11();
    SettingsFile file;
    file.settings->setInputLanguage(QStringLiteral("de"));
    SpeechLanguageSection section(*file.settings);
    // The order fits the languages' own names and not their codes: "et" (Eesti) comes before "en"
    // (English), and "hu" (Magyar) after "lt" (Lietuvių). The first group has 25 codes and the
    // second 13.
    const QStringList expected{
        "# Fast engine (Parakeet)", "cs", "da", "de", "et", "en", "es", "fr", "hr", "it", "lv", "lt", "hu", "nl", "no",
        "pl", "pt", "ro", "sk", "sl", "fi", "sv", "el", "bg", "ru", "uk",
        "# Wide engine (Whisper)", "id", "ms", "vi", "tr", "he", "ur", "ar", "fa", "hi", "th", "ko", "zh", "ja"};
    for (const char* locale : {"en_US", "de_DE"}) {
        SCOPED_TRACE(locale);
        QMenu* menu = section.buildMenu(QLocale(QLatin1String(locale)));
        // Joined into one string each, so a failure prints both whole orders side by side.
        EXPECT_EQ(rowsOf(menu).join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
        int checked = 0;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            EXPECT_TRUE(a->isEnabled());
            if (a->isChecked()) {
                ++checked;
                EXPECT_EQ(a->text(), QStringLiteral("🇩🇪 Deutsch"));
            }
        }
        EXPECT_EQ(checked, 1);
        // Each buildMenu() call makes a new menu, so this one is removed before the next locale.
        // Deleting it ahead of the section is fine, as a QObject takes itself off its parent's
        // list.
        delete menu;
    }
}

TEST(SpeechLanguageSection, RowsAreDisabledOnlyUnderAPinnedParakeet) {
    MB_REQUIRE_X11();
    struct Case {
        const char* name;
        std::optional<STTEngineType> pinned;
        const char* language;
        int disabled;
    };
    // The 13 disabled rows are the whole Whisper group. With no engine pinned nothing is disabled,
    // whichever group the language belongs to, and pinning Whisper disables nothing either.
    const Case cases[] = {
        {"automatic, Parakeet language", {}, "de", 0},
        {"automatic, Whisper language", {}, "ja", 0},
        {"pinned Parakeet", STTEngineType::parakeet, "de", 13},
        {"pinned Parakeet, current language is a Whisper one", STTEngineType::parakeet, "ja", 13},
        {"pinned Whisper", STTEngineType::whisper, "de", 0},
        {"pinned Whisper, Whisper language", STTEngineType::whisper, "ja", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        file.settings->setSttEngineOverride(c.pinned);
        file.settings->setInputLanguage(QLatin1String(c.language));
        SpeechLanguageSection section(*file.settings);
        // Declared after the section and so destroyed before it; the other way round the section
        // would delete its menu first and the unique_ptr would do it again.
        std::unique_ptr<QMenu> menu(section.buildMenu(QLocale(QStringLiteral("en_US"))));
        int disabled = 0;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            if (!a->isEnabled()) {
                ++disabled;
                EXPECT_FALSE(parakeetLanguageCodes().contains(a->data().toString()));
            }
            // With Parakeet pinned and "ja" stored, the current language is itself among the
            // disabled rows and must still carry the checkmark.
            if (a->data().toString() == QLatin1String(c.language)) EXPECT_TRUE(a->isChecked()) << "also when disabled";
        }
        EXPECT_EQ(disabled, c.disabled);
    }
}

TEST(SpeechLanguageSection, ChoosingWritesTheLanguageAndTheHintFollowsTheEngine) {
    MB_REQUIRE_X11();
    SettingsFile file;
    file.settings->setInputLanguage(QStringLiteral("de"));
    auto section = shown(std::make_unique<SpeechLanguageSection>(*file.settings));
    EXPECT_EQ(section->menuButton()->text(), QStringLiteral("🇩🇪 Deutsch"));
    EXPECT_EQ(section->hint()->text(), QStringLiteral("Parakeet uses this setting as the language hint for transcription."));
    EXPECT_EQ(accessibleText(section->menuButton(), QAccessible::Name), QStringLiteral("Speech language: Deutsch"));
    EXPECT_EQ(accessibleText(section->menuButton(), QAccessible::Description),
              QStringLiteral("Select the language you speak into the microphone"));
    // Triggering the action takes the same route as a user's choice in the menu, without opening
    // it.
    std::unique_ptr<QMenu> menu(section->buildMenu());
    for (QAction* a : menu->actions())
        if (a->data().toString() == QLatin1String("ja")) a->trigger();
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("inputLanguage")), QStringLiteral("ja"));
    EXPECT_EQ(section->menuButton()->text(), QStringLiteral("🇯🇵 日本語"));
    EXPECT_NE(section->hint()->text(), QStringLiteral("Parakeet uses this setting as the language hint for transcription."));
    // No engine is pinned here, so moving from "de" to "ja", which is in the Whisper group, is
    // enough to change the engine the hint speaks of.
    EXPECT_TRUE(section->hint()->text().contains(QStringLiteral("Whisper")));

    // The current language again: written, nobody told.
    int changes = 0;
    QObject::connect(file.settings.get(), &AppSettings::inputLanguageChanged, [&] { ++changes; });
    // Removes just the stored key, while the settings object still holds "ja". If the key comes
    // back, the choice was written again even though nothing changed, and the counter shows that
    // no signal went out.
    file.defaults->remove(QStringLiteral("inputLanguage"));
    section->selectLanguage(QStringLiteral("ja"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("inputLanguage")), QStringLiteral("ja"));

    // A code outside the table: the globe and the code, no checkmark.
    file.settings->setInputLanguage(QStringLiteral("xx"));
    EXPECT_EQ(section->menuButton()->text(), QStringLiteral("🌍 xx"));
    menu.reset(section->buildMenu());
    for (QAction* a : menu->actions()) EXPECT_FALSE(a->isChecked()) << a->text().toStdString();
}

// --- Auto-stop, preview, sounds ---

TEST(AutoStopOnSilenceSection, HoldAndToggleModeAgainstTheStoredSwitch) {
    MB_REQUIRE_X11();
    struct Case {
        const char* name;
        bool toggleMode;
        bool vadEnabled;
        bool switchOn, switchEnabled, note, timing;
    };
    // In hold mode the switch shows off and cannot be used whatever is stored, so the first row
    // shows off over a stored true. In toggle mode it shows the stored value, and the timing block
    // appears only when that is on.
    const Case cases[] = {
        {"hold, stored on", false, true, false, false, true, false},
        {"hold, stored off", false, false, false, false, true, false},
        {"toggle, on", true, true, true, true, false, true},
        {"toggle, off", true, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        file.settings->setHotkeyToggleMode(c.toggleMode);
        file.settings->setVadEnabled(c.vadEnabled);
        auto section = shown(std::make_unique<AutoStopOnSilenceSection>(*file.settings));
        CustomToggle* toggle = section->switchRow()->toggle();
        EXPECT_EQ(toggle->isOn(), c.switchOn);
        EXPECT_EQ(toggle->isEnabled(), c.switchEnabled);
        EXPECT_EQ(section->holdModeNote() != nullptr, c.note);
        EXPECT_EQ(toggle->graphicsEffect() != nullptr, !c.switchEnabled) << "dimmed when unusable";
        EXPECT_EQ(accessibleText(toggle, QAccessible::Description),
                  c.toggleMode ? QString() : QStringLiteral("Enable Toggle Mode to use auto-stop"));
        EXPECT_EQ(section->timingBlock()->isVisible(), c.timing);
        if (!c.toggleMode) {
            // The click lands on a disabled switch, so the store must still hold the value the row
            // began with: true in the first row, false in the second.
            click(toggle);
            EXPECT_EQ(file.stored().boolValue(QStringLiteral("vadEnabled")), c.vadEnabled) << "hold mode never writes it";
        }
    }
    // Switching to toggle mode from elsewhere rebuilds the section at once.
    SettingsFile file;
    auto section = shown(std::make_unique<AutoStopOnSilenceSection>(*file.settings));
    EXPECT_FALSE(section->timingBlock()->isVisible());
    file.settings->setHotkeyToggleMode(true);
    // The switch is fetched through the section again, since a pointer taken before the rebuild
    // could belong to a row that no longer exists.
    EXPECT_TRUE(section->switchRow()->toggle()->isEnabled());
    // Nothing was stored for the switch in this file, so a visible timing block also shows that
    // auto-stop is on by default. The click that follows therefore turns it off.
    EXPECT_TRUE(section->timingBlock()->isVisible());
    click(section->switchRow()->toggle());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("vadEnabled")), false);
    EXPECT_FALSE(section->timingBlock()->isVisible());
    EXPECT_FALSE(file.stored().contains(QStringLiteral("vadSilenceTimeout"))) << "the timeout stays for next time";
}

TEST(AutoStopOnSilenceSection, SliderPositionsAgainstStoredLengths) {
    MB_REQUIRE_X11();
    for (int i = 0; i < AutoStopOnSilenceSection::sliderPositions; ++i) {
        // Positions are half seconds counted from 1.0, so position 0 is 1.0 s, position 3 is 2.5 s
        // and position 8 is 5.0 s. Both directions are checked, so a length set by the slider
        // comes back to the same place.
        EXPECT_DOUBLE_EQ(AutoStopOnSilenceSection::secondsAt(i), 1.0 + 0.5 * i);
        EXPECT_EQ(AutoStopOnSilenceSection::positionOf(1.0 + 0.5 * i), i);
    }
    // Lengths outside the scale stop at its ends: 0.2 s gives the first position and 60 s the
    // last. NaN compares false with everything and needs its own answer, which is the first
    // position.
    EXPECT_EQ(AutoStopOnSilenceSection::positionOf(0.2), 0);
    EXPECT_EQ(AutoStopOnSilenceSection::positionOf(60), 8);
    EXPECT_EQ(AutoStopOnSilenceSection::positionOf(std::numeric_limits<double>::quiet_NaN()), 0);
    // One decimal is kept even for whole seconds, and the separator follows the locale given.
    EXPECT_EQ(AutoStopOnSilenceSection::timeoutText(2.0, QLocale(QStringLiteral("en_US"))), QStringLiteral("2.0"));
    EXPECT_EQ(AutoStopOnSilenceSection::timeoutText(3.5, QLocale(QStringLiteral("de_DE"))), QStringLiteral("3,5"));

    struct Case {
        std::optional<double> stored;
        const char* text;
        int position;
    };
    // A missing, zero or negative length falls back to 2.0 s, which is (2.0 - 1.0) / 0.5 =
    // position 2. A valid 4.5 s gives position 7.
    const Case cases[] = {{{}, "Stop timing: 2.0s of silence", 2}, {0, "Stop timing: 2.0s of silence", 2},
                          {-3, "Stop timing: 2.0s of silence", 2}, {4.5, "Stop timing: 4.5s of silence", 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SettingsFile file;
        if (c.stored) file.defaults->setDouble(QStringLiteral("vadSilenceTimeout"), *c.stored);
        // The timing block belongs to toggle mode, so the mode is set along with the length before
        // launch().
        file.defaults->setBool(QStringLiteral("hotkeyToggleMode"), true);
        file.launch();
        auto section = shown(std::make_unique<AutoStopOnSilenceSection>(*file.settings));
        EXPECT_EQ(section->timingText()->text(), QLatin1String(c.text));
        EXPECT_EQ(section->slider()->value(), c.position);
    }
    SettingsFile file;
    file.settings->setHotkeyToggleMode(true);
    auto section = shown(std::make_unique<AutoStopOnSilenceSection>(*file.settings));
    QSlider* slider = section->slider();
    // The slider starts at 2, the place of the default 2.0 s, so all three values are real moves;
    // QSlider reports no change when it is set to the value it has. Stored results are 2.5, 5.0
    // and 1.0, which a double holds exactly, so a plain comparison is enough.
    for (int position : {3, 8, 0}) {
        slider->setValue(position);  // as a drag moves it, one position at a time or many
        EXPECT_EQ(file.stored().doubleValue(QStringLiteral("vadSilenceTimeout")), 1.0 + 0.5 * position);
    }
    slider->setValue(8);
    EXPECT_EQ(section->timingText()->text(), QStringLiteral("Stop timing: 5.0s of silence"));
    EXPECT_EQ(accessibleText(slider, QAccessible::Value), QStringLiteral("5.0 seconds of silence before stopping"));
    EXPECT_EQ(accessibleText(slider, QAccessible::Name), QStringLiteral("Auto-stop timing, Quick to Patient"));
}

// The two switches start in opposite states, preview off and sounds on, so one click on each
// covers a flip in either direction.
TEST(SwitchRowSections, PreviewAndSoundsStoreEachFlip) {
    MB_REQUIRE_X11();
    SettingsFile file;
    auto preview = shown(std::make_unique<OutputDeliverySection>(*file.settings));
    auto sounds = shown(std::make_unique<SoundFeedbackSection>(*file.settings));
    EXPECT_FALSE(preview->toggle()->isOn());
    EXPECT_TRUE(sounds->toggle()->isOn());
    click(preview->toggle());
    click(sounds->toggle());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("showResultPreview")), true);
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("soundFeedbackEnabled")), false);
    EXPECT_EQ(accessibleText(preview->toggle(), QAccessible::Name), QStringLiteral("Preview Before Pasting"));
    EXPECT_EQ(accessibleText(sounds->toggle(), QAccessible::Value), QStringLiteral("Off"));
}

// --- Launch at login ---

namespace {

// XDG_CONFIG_HOME and XDG_CONFIG_DIRS pointed at folders of one test.
struct ScopedXdg {
    // Removed with everything in it when the test ends, so no autostart file is left behind.
    QTemporaryDir dir;
    // Member initializers run before the constructor's body, so the old values are saved before
    // they are overwritten.
    QByteArray savedHome = qgetenv("XDG_CONFIG_HOME"), savedDirs = qgetenv("XDG_CONFIG_DIRS");
    ScopedXdg() {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", dir.filePath(QStringLiteral("system")).toUtf8());
    }
    ~ScopedXdg() {
        // A variable that was unset comes back empty, which the XDG base directory rules treat the
        // same way.
        qputenv("XDG_CONFIG_HOME", savedHome);
        qputenv("XDG_CONFIG_DIRS", savedDirs);
    }
    // Where the section's own entry is expected: the autostart folder below the test's
    // XDG_CONFIG_HOME.
    QString userEntry() const {
        return dir.filePath(QStringLiteral("home/autostart/org.murmurbridge.Murmurbridge.desktop"));
    }
};

}  // namespace

TEST(LaunchAtLoginSection, TheSwitchFollowsTheAutostartEntry) {
    MB_REQUIRE_X11();
    // Declared before the entry and the section, so both work in the test's folders and not in the
    // real autostart folder of whoever runs the tests.
    ScopedXdg xdg;
    SettingsFile file;
    XdgAutostartEntry entry;
    auto section = shown(std::make_unique<LaunchAtLoginSection>(*file.settings, entry));
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), false) << "stored from the system on appearance";
    click(section->toggle());
    EXPECT_TRUE(QFileInfo::exists(xdg.userEntry()));
    EXPECT_TRUE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), true);
    click(section->toggle());
    EXPECT_FALSE(QFileInfo::exists(xdg.userEntry()));
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), false);

    // A system entry: off writes ours hidden, which reads as off.
    ASSERT_TRUE(QDir().mkpath(xdg.dir.filePath(QStringLiteral("system/autostart"))));
    // Puts a system-wide entry of the same file name in place, with an Exec line that starts this
    // very test program.
    ASSERT_TRUE(writeFile(xdg.dir.filePath(QStringLiteral("system/autostart/org.murmurbridge.Murmurbridge.desktop")),
                          "[Desktop Entry]\nType=Application\nExec=" +
                              XdgAutostartEntry::execValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));
    // The file appeared without the section being told. Hiding and showing it makes it read the
    // system state again.
    section->hide();
    section->show();
    settle(20);
    EXPECT_TRUE(section->toggle()->isOn());
    click(section->toggle());
    // Deleting the user's file would not be enough here, because the system entry would still
    // apply. A user file of the same name takes precedence over it, and Hidden=true in that file
    // switches the entry off.
    EXPECT_TRUE(QString::fromUtf8(readFile(xdg.userEntry())).contains(QStringLiteral("Hidden=true")));
    EXPECT_FALSE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), false);

    // Removed behind the window's back: off at the next appearance.
    click(section->toggle());
    ASSERT_TRUE(section->toggle()->isOn());
    section->hide();
    ASSERT_TRUE(QFile::remove(xdg.userEntry()));
    // The system entry has to go as well, or it would apply again once the user's file is gone and
    // the switch would show on.
    QFile::remove(xdg.dir.filePath(QStringLiteral("system/autostart/org.murmurbridge.Murmurbridge.desktop")));
    section->show();
    settle(20);
    EXPECT_FALSE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), false);
}

TEST(LaunchAtLoginSection, AFolderThatCannotBeWrittenSpringsTheSwitchBackWithoutADialog) {
    MB_REQUIRE_X11();
    ScopedXdg xdg;
    // A plain file takes the place of the config folder, so no autostart folder can be made below
    // it. Unlike a folder without write permission, this also stops root.
    ASSERT_TRUE(writeFile(xdg.dir.filePath(QStringLiteral("home")), "a file where the folder should be"));
    SettingsFile file;
    XdgAutostartEntry entry;
    // In place before the section is built and clicked, so the error raised by the click is
    // captured.
    LogCapture logs;
    auto section = shown(std::make_unique<LaunchAtLoginSection>(*file.settings, entry));
    click(section->toggle());
    // The click asked for on, but the registration failed, so both the switch and the store have
    // to end up with what the system really has.
    EXPECT_FALSE(section->toggle()->isOn());
    EXPECT_EQ(file.stored().boolValue(QStringLiteral("launchAtLogin")), false);
    EXPECT_FALSE(logs.entries(QStringLiteral("settings")).isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("Launch at login error: ")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    FakeLoginItemService refusing;
    // Set before the section is built, so the service refuses from the start. The failure has to
    // come back as false after a single attempt, with no second try.
    refusing.refuse = true;
    LaunchAtLoginSection fake(*file.settings, refusing);
    EXPECT_FALSE(fake.setLaunchAtLogin(true));
    EXPECT_EQ(refusing.registerCalls, 1);
}
