// The settings window driven with real clicks on an X display (Xvfb under scripts/test),
// over settings stored in files of a temporary home.
#include "platform/xsupport/X11TestSupport.h"

#include "app/FileLogSink.h"
#include "cleanup/CustomDictionary.h"
#include "core/SettingsTabType.h"
#include "dictation/HotkeyRecorder.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/paths/Paths.h"
#include "settings/AppSettings.h"
#include "settings_window/AboutTab.h"
#include "settings_window/AppLinks.h"
#include "settings_window/DictionaryTab.h"
#include "settings_window/GeneralTab.h"
#include "settings_window/LicenseList.h"
#include "settings_window/ScrollPage.h"
#include "settings_window/SettingsSidebar.h"
#include "settings_window/SettingsWindow.h"
#include "settings_window/TextLinkButton.h"
#include "settings_window/UnavailableView.h"
#include "support/TestSupport.h"
#include "ui/ThemeDivider.h"
#include "ui/UiTestSupport.h"

#include <QAccessible>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <mutex>

using namespace mb;
using namespace mb::test;

namespace {

// Catches what the program asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // URL handlers are registered for the whole process and call their receiver by method name, so
    // `open` has to stay a slot of that name and this class needs its Q_OBJECT.
    UrlCatcher() {
        for (const char* scheme : {"https", "http", "mailto", "file"}) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
    }
    // Without this the desktop service would keep sending links to an object that is gone, also in
    // later tests.
    ~UrlCatcher() override {
        for (const char* scheme : {"https", "http", "mailto", "file"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    // Kept in the order of opening; the link test compares by index.
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

// An empty result means either that the widget has no accessible interface or that it has no text
// of this kind.
QString accessibleText(QWidget* w, QAccessible::Text t) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(t) : QString();
}

// Refuses a null or hidden widget, which a person could not click either. The assertion ends this
// helper only, so the calling test continues. Events are processed afterwards so that work queued
// by the click is done when it returns.
void click(QWidget* w) {
    ASSERT_TRUE(w && w->isVisible());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    QCoreApplication::processEvents();
}

// Settings in a file of their own, read back as a relaunch reads them.
struct StoredSettings {
    // Members are destroyed in reverse order: the settings go before the defaults they were built
    // on, and the folder with the file goes last.
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("settings.json")); }
    std::unique_ptr<JsonUserDefaults> defaults;
    std::unique_ptr<AppSettings> settings;
    // Plays a relaunch by dropping both objects and reading the file again. The settings are reset
    // first, as they refer to the defaults that the next line replaces.
    void launch() {
        settings.reset();
        defaults = std::make_unique<JsonUserDefaults>(path());
        settings = std::make_unique<AppSettings>(*defaults);
    }
    // Writes the raw string through a store of its own, so a test can plant a value that is no
    // tab, such as "advanced". The tests call it before `launch()`, which then reads the file.
    void store(const QString& raw) {
        JsonUserDefaults d(path());
        d.setString(AppSettings::lastSettingsTabKey, raw);
    }
};

class SettingsWindowTest : public ::testing::Test {
protected:
    // Placed here so that the display is checked before each test body of this fixture.
    void SetUp() override { MB_REQUIRE_X11(); }
    // The window is built on the settings by reference, so they have to outlive it. The exposure
    // check is not fatal because a function that returns a value cannot use ASSERT.
    std::unique_ptr<SettingsWindow> openWindow(AppSettings& settings, SettingsWindowInputs inputs = {}) {
        auto window = std::make_unique<SettingsWindow>(settings, std::move(inputs));
        window->open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle(30);
        return window;
    }
    // Returns the tab of the selected sidebar row and fails the test when none or more than one is
    // selected. The fallback to General merely gives the caller a value after such a failure.
    static SettingsTabType highlighted(const SettingsWindow& w) {
        std::optional<SettingsTabType> tab;
        for (auto* row : w.sidebar()->rows())
            if (row->isSelected()) {
                EXPECT_FALSE(tab) << "two rows highlighted";
                tab = row->tab();
            }
        EXPECT_TRUE(tab);
        return tab.value_or(SettingsTabType::general);
    }
    // Empty when the page has no such message, so comparing the result with an expected text also
    // proves that the placeholder is what is shown.
    static QString unavailableText(QWidget* detail) {
        auto* label = detail->findChild<QLabel*>(QStringLiteral("unavailableMessage"));
        return label ? label->text() : QString();
    }
};

}  // namespace

TEST(SettingsTabTypeTest, RawValuesLabelsAndSymbols) {
    struct Case {
        SettingsTabType tab;
        const char* raw;
        const char* label;
    };
    // The order is part of the test: the loop compares these entries by index with the list of
    // tabs. Advanced is the one whose label, "Speech & Text", differs from its stored value, so
    // changing the label must not touch what is stored.
    const Case cases[] = {{SettingsTabType::general, "General", "General"},
                          {SettingsTabType::history, "History", "History"},
                          {SettingsTabType::formats, "Formats", "Formats"},
                          {SettingsTabType::advanced, "Advanced", "Speech & Text"},
                          {SettingsTabType::about, "About", "About"}};
    ASSERT_EQ(allSettingsTabTypes().size(), 5);
    for (qsizetype i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(allSettingsTabTypes()[i], c.tab);
        EXPECT_EQ(settingsTabTypeRawValue(c.tab), QLatin1String(c.raw));
        EXPECT_EQ(settingsTabTypeFromRawValue(QLatin1String(c.raw)), c.tab);
        EXPECT_EQ(settingsTabTypeLabel(c.tab), QString::fromUtf8(c.label));
        EXPECT_FALSE(settingsTabTypeSymbol(c.tab).isEmpty());
    }
    // Parsing is exact: another case, the label in place of the stored value, a leading space and
    // an empty string all yield nothing instead of a guess.
    for (const char* raw : {"advanced", "ADVANCED", "Speech & Text", " General", ""})
        EXPECT_FALSE(settingsTabTypeFromRawValue(QLatin1String(raw))) << raw;
}

// Plants a stored tab, opens the window and checks that title, sidebar and page agree. In the last
// case the window opens on About and has to follow a change of the setting while open, without a
// click.
TEST_F(SettingsWindowTest, TheStoredTabDecidesRowTitleAndDetailTogether) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::optional<SettingsTabType> writtenWhileOpen;
        SettingsTabType shown;
        const char* title;
    };
    // "Advanced" opens that page, while "advanced" is not a known value and falls back to General,
    // just as an empty store does.
    const Case cases[] = {
        {"stored Advanced", QStringLiteral("Advanced"), {}, SettingsTabType::advanced, "Murmurbridge Settings — Speech & Text"},
        {"lower case", QStringLiteral("advanced"), {}, SettingsTabType::general, "Murmurbridge Settings — General"},
        {"nothing stored", {}, {}, SettingsTabType::general, "Murmurbridge Settings — General"},
        {"formats written while open", QStringLiteral("About"), SettingsTabType::formats, SettingsTabType::formats,
         "Murmurbridge Settings — Formats"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoredSettings stored;
        if (c.stored) stored.store(*c.stored);
        stored.launch();
        auto window = openWindow(*stored.settings);
        if (c.writtenWhileOpen) stored.settings->setLastSettingsTab(*c.writtenWhileOpen);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->size(), QSize(700, 600));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        EXPECT_EQ(window->minimumSize(), window->maximumSize());
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(window->shownTab(), c.shown);
        EXPECT_EQ(highlighted(*window), c.shown);
        QWidget* detail = window->detailContent();
        ASSERT_TRUE(detail && detail->isVisible());
        switch (c.shown) {
        case SettingsTabType::advanced: EXPECT_TRUE(qobject_cast<AdvancedTab*>(detail)); break;
        case SettingsTabType::general: EXPECT_TRUE(qobject_cast<GeneralTab*>(detail)); break;
        case SettingsTabType::formats:
            EXPECT_EQ(unavailableText(detail), UnavailableView::notInThisBuildText());
            break;
        default: break;
        }
        // An unknown value stays stored until the user picks a tab.
        if (c.stored && !c.writtenWhileOpen)
            EXPECT_EQ(JsonUserDefaults(stored.path()).stringValue(AppSettings::lastSettingsTabKey).value_or(QString()), *c.stored);
    }
}

// Follows one click on History into the settings file, through closing and reopening the window,
// and through a relaunch that has nothing but that file to go by.
TEST_F(SettingsWindowTest, AClickWritesTheTabAtOnceAndARelaunchOpensThere) {
    StoredSettings stored;
    stored.launch();
    {
        auto window = openWindow(*stored.settings);
        int writes = 0;
        QObject::connect(stored.settings.get(), &AppSettings::lastSettingsTabChanged, [&] { ++writes; });
        click(window->sidebar()->row(SettingsTabType::history));
        // Read through a new store on the same path, so the value has to be in the file already
        // and not just in the memory of the running settings.
        EXPECT_EQ(JsonUserDefaults(stored.path()).stringValue(AppSettings::lastSettingsTabKey).value_or(QString()), QStringLiteral("History"));
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Murmurbridge Settings — History"));
        EXPECT_EQ(highlighted(*window), SettingsTabType::history);
        // Without a recordings list or a dictionary, History has nothing to show.
        EXPECT_EQ(unavailableText(window->detailContent()), UnavailableView::historyUnavailableText());
        QWidget* before = window->detailContent();
        click(window->sidebar()->row(SettingsTabType::history));
        // The two clicks on the same row give two change signals: picking the current tab again
        // counts as a pick, and the page is rebuilt for it.
        EXPECT_EQ(writes, 2);  // also when it was selected already
        EXPECT_NE(window->detailContent(), before);  // the page is built afresh
        window->close();
        window->open();
        EXPECT_EQ(window->shownTab(), SettingsTabType::history);
    }
    // The first window was destroyed with its block, before the settings it used are replaced
    // here.
    stored.launch();
    auto window = openWindow(*stored.settings);
    EXPECT_EQ(window->shownTab(), SettingsTabType::history);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Murmurbridge Settings — History"));
    EXPECT_EQ(highlighted(*window), SettingsTabType::history);
}

// Reads the sidebar as a screen reader does: the names are the labels and not the stored values,
// and the checked state marks the selected row alone.
TEST_F(SettingsWindowTest, SidebarRowsReadTheirLabelsAndTheSelectedOneSaysSo) {
    StoredSettings stored;
    stored.store(QStringLiteral("Advanced"));
    stored.launch();
    auto window = openWindow(*stored.settings);
    QStringList names;
    for (auto* row : window->sidebar()->rows()) {
        names << accessibleText(row, QAccessible::Name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(row);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->state().checked != 0, row->tab() == SettingsTabType::advanced) << names.last().toStdString();
    }
    EXPECT_EQ(names, (QStringList{"General", "History", "Formats", "Speech & Text", "About"}));
    EXPECT_EQ(window->sidebar()->width(), 200);
}

// Shows the order in which History finds its page: the slot if there is one, else the dictionary.
// The click test above covers the case with neither, which shows a message.
TEST_F(SettingsWindowTest, HistoryShowsItsSlotElseTheDictionaryAlone) {
    StoredSettings stored;
    stored.store(QStringLiteral("History"));
    stored.launch();
    QTemporaryDir dir;
    CustomDictionary dictionary(dir.filePath(QStringLiteral("custom-dictionary.json")));
    {
        SettingsWindowInputs inputs;
        inputs.customDictionary = &dictionary;
        auto window = openWindow(*stored.settings, std::move(inputs));
        auto* tab = qobject_cast<DictionaryTab*>(window->detailContent());
        ASSERT_TRUE(tab);
        // Compares addresses, since the page has to edit the very dictionary it was given and not
        // a copy.
        EXPECT_EQ(&tab->dictionary(), &dictionary);
    }
    SettingsWindowInputs inputs;
    inputs.customDictionary = &dictionary;
    // A QPointer turns null when its widget is destroyed, which is how the last check sees that
    // the old page is gone.
    QPointer<QWidget> built;
    inputs.slots.history = [&] { return built = new QLabel(QStringLiteral("recordings")); };
    // A factory that returns null is treated like a missing one, so the placeholder page appears.
    inputs.slots.formats = [] { return nullptr; };  // a factory that has nothing yet
    auto window = openWindow(*stored.settings, std::move(inputs));
    EXPECT_EQ(window->detailContent(), built.data());
    // No events are processed between this and the last check, so the old page has to be deleted
    // during the switch itself and not left for the event loop.
    stored.settings->setLastSettingsTab(SettingsTabType::formats);
    EXPECT_EQ(unavailableText(window->detailContent()), UnavailableView::notInThisBuildText());
    EXPECT_TRUE(built.isNull());  // the old page went with the switch
}

// Builds the General page from different sets of sections and compares its layout as a short
// string, with "|" for a divider.
TEST_F(SettingsWindowTest, GeneralSectionsKeepTheirOrderAndDividersStandOnlyBetweenPresentGroups) {
    StoredSettings stored;
    stored.launch();
    HotkeyRecorder talk;
    // Makes a factory for a label that carries its own name as object name, which `shape` reads
    // back. The name is captured as a pointer, so pass string literals.
    const auto section = [](const char* name) -> SettingsSlots::SectionFactory {
        return [name](const GeneralSectionInputs&) {
            auto* w = new QLabel(QLatin1String(name));
            w->setObjectName(QLatin1String(name));
            return w;
        };
    };
    // Turns the page's items into text in their order, so a misplaced, doubled, leading or
    // trailing divider shows up as a difference in one string.
    const auto shape = [](const GeneralTab& tab) {
        QStringList s;
        for (QWidget* w : tab.items()) s << (qobject_cast<ThemeDivider*>(w) ? QStringLiteral("|") : w->objectName());
        return s.join(QLatin1Char(' '));
    };
    struct Case {
        const char* name;
        std::map<GeneralSection, SettingsSlots::SectionFactory> sections;
        const char* shape;
    };
    using S = GeneralSection;
    // "talk save" has no bar because both sections belong to one group. In the third case the
    // microphone's factory returns null and the sound entry holds no function; both count as
    // absent, so "out" stands alone without a divider. A map sorts by key, so the order written
    // here has no effect.
    const Case cases[] = {
        {"with the microphone",
         {{S::microphone, section("mic")}, {S::permissions, section("perm")}, {S::pushToTalkKey, section("talk")},
          {S::autoSaveSessions, section("save")}, {S::speechLanguage, section("lang")}, {S::soundFeedback, section("sound")}},
         "mic | perm | talk save | lang | sound"},
        {"without the microphone",
         {{S::permissions, section("perm")}, {S::toggleMode, section("toggle")}, {S::launchAtLogin, section("login")}},
         "perm | toggle | login"},
        {"a section not built yet",
         {{S::microphone, [](const GeneralSectionInputs&) { return nullptr; }}, {S::outputDelivery, section("out")},
          {S::soundFeedback, {}}},
         "out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GeneralTab tab(*stored.settings, talk, {}, c.sections);
        EXPECT_EQ(shape(tab), QLatin1String(c.shape));
    }
    // With no sections at all the page holds no items, not even a divider, and shows a message
    // instead.
    GeneralTab empty(*stored.settings, talk, {}, {});
    EXPECT_TRUE(empty.items().isEmpty());
    auto* label = empty.findChild<QLabel*>(QStringLiteral("unavailableMessage"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Not available in this build yet."));
}

// Captures what the General page hands to a section's factory. The page is built twice in each
// pass, which tells what belongs to the window from what belongs to the page.
TEST_F(SettingsWindowTest, SectionsGetTheWindowsTalkRecorderTheirOwnSessionRecorderAndTheCallback) {
    StoredSettings stored;
    stored.launch();
    for (const bool withController : {true, false}) {
        SCOPED_TRACE(withController ? "with a controller" : "without one");
        std::vector<const GeneralSectionInputs*> seen;
        std::vector<HotkeyRecorder*> talkRecorders, meetingRecorders;
        std::function<void()> onChanged;
        SettingsWindowInputs inputs;
        int rearmed = 0;
        // Without a controller the window's own callback stays empty, yet the section must still
        // get a function it can call, so that no section has to test for one.
        if (withController) inputs.talkHotkeyChanged = [&] { ++rearmed; };
        inputs.slots.general[GeneralSection::pushToTalkKey] = [&](const GeneralSectionInputs& in) {
            talkRecorders.push_back(&in.hotkeyRecorder);
            meetingRecorders.push_back(&in.meetingHotkeyRecorder);
            onChanged = in.onHotkeyChanged;
            return new QLabel(QStringLiteral("talk"));
        };
        // Declared after the variables its factory captures by reference, so the window is
        // destroyed before them.
        auto window = openWindow(*stored.settings, std::move(inputs));
        ASSERT_TRUE(onChanged);
        onChanged();
        EXPECT_EQ(rearmed, withController ? 1 : 0);
        // Leaving General and coming back builds its page anew, which gives the second entry in
        // each list. Ending on General also leaves that tab stored for the next pass, whose window
        // has to open there for the factory to run.
        stored.settings->setLastSettingsTab(SettingsTabType::about);
        stored.settings->setLastSettingsTab(SettingsTabType::general);
        ASSERT_EQ(talkRecorders.size(), 2u);
        // Both builds get the same talk recorder, the one owned by the window, so it lasts longer
        // than a single page. The session hotkey has to use a different one.
        EXPECT_EQ(talkRecorders[0], &window->hotkeyRecorder());
        EXPECT_EQ(talkRecorders[1], &window->hotkeyRecorder());
        EXPECT_NE(meetingRecorders[0], &window->hotkeyRecorder());
    }
}

// Clicks the links with a site and a support address given, then checks which ones remain without
// them, and last that broken addresses lead nowhere.
TEST_F(SettingsWindowTest, AboutLinksOpenThroughTheDesktopAndMissingLinksAreHidden) {
    UrlCatcher catcher;
    {
        AboutTab about(AppLinks::make(QStringLiteral("https://example.org/murmur"), QStringLiteral("help@example.org")));
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        // The expected addresses below are checked by index, so this order and theirs have to
        // match.
        for (const char* name : {"termsLink", "privacyLink", "imprintLink", "supportLink", "reportProblem"})
            click(about.linkButton(QLatin1String(name)));
        ASSERT_EQ(catcher.opened.size(), 5);
        EXPECT_EQ(catcher.opened[0].toString(), QStringLiteral("https://example.org/murmur/terms"));
        EXPECT_EQ(catcher.opened[1].toString(), QStringLiteral("https://example.org/murmur/privacy"));
        EXPECT_EQ(catcher.opened[2].toString(), QStringLiteral("https://example.org/murmur/impressum"));
        // Compared in encoded form, because the default form of `toString()` may show the space in
        // the subject instead of %20.
        EXPECT_EQ(catcher.opened[3].toString(QUrl::FullyEncoded),
                  QStringLiteral("mailto:help@example.org?subject=Murmurbridge%20Support"));
        // Reporting a problem opens the local folder of logs, which needs neither a site nor a
        // support address; that is why its button stays visible in the second half.
        EXPECT_EQ(catcher.opened[4], QUrl::fromLocalFile(Paths::logsDirectory()));
        EXPECT_EQ(about.linkButton(QStringLiteral("exportDiagnostics"))->text(), QStringLiteral("Export Diagnostics…"));
        EXPECT_EQ(accessibleText(about.linkButton(QStringLiteral("supportLink")), QAccessible::Description),
                  QStringLiteral("Opens your email app to contact support"));
    }
    // Emptied so that the final check speaks for the broken links alone.
    catcher.opened.clear();
    AboutTab about(AppLinks::make(QString(), QString()));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    for (const char* name : {"termsLink", "privacyLink", "imprintLink", "supportLink"})
        EXPECT_FALSE(about.linkButton(QLatin1String(name))->isVisible()) << name;
    EXPECT_TRUE(about.linkButton(QStringLiteral("reportProblem"))->isVisible());
    EXPECT_TRUE(about.linkButton(QStringLiteral("exportDiagnostics"))->isVisible());
    // A link that does not parse leads nowhere.
    const AppLinks broken = AppLinks::make(QStringLiteral("not a url"), QStringLiteral("a b?c"));
    EXPECT_TRUE(broken.terms.isEmpty());
    EXPECT_TRUE(broken.support.isEmpty());
    // An unparsed address is an empty URL, and opening one must not reach the desktop. The licence
    // list is held to the same rule with a text that is no address.
    AboutTab::openLink(broken.terms);
    LicenseList::openLicenseURL(QStringLiteral("::not a link"));
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST(AboutTabTest, TheVersionFallsBackTo100) {
    // An empty version string gives the fallback; a given one is used as it is.
    EXPECT_EQ(AboutTab::appVersion(QString()), QStringLiteral("Version 1.0.0"));
    EXPECT_EQ(AboutTab::appVersion(QStringLiteral("0.1.0")), QStringLiteral("Version 0.1.0"));
}

namespace {

// The export's reveal, recorded instead of asking a file manager.
struct RevealRecorder {
    // Copied before the constructor body replaces the functions. The export object is shared by
    // the whole process, so the copy is needed to put it back afterwards.
    DiagnosticsExport saved = DiagnosticsExport::shared();
    QStringList shown, opened;
    // Redirects the export to the test's folder but keeps the real writer, so dumps are written
    // for real and just the reveal is recorded. The functions hold `this`, so the recorder must
    // not be copied or moved and has to outlive the export it watches.
    RevealRecorder(QString folder) {
        DiagnosticsExport& e = DiagnosticsExport::shared();
        e.folder = [folder] { return folder; };
        e.write = &FileLogSink::writeDiagnosticsDump;
        e.showItem = [this](const QString& f) {
            shown << f;
            return true;
        };
        e.openFolder = [this](const QString& f) {
            opened << f;
            return true;
        };
    }
    // Restores the shared object, or a later export would call into a recorder that no longer
    // exists.
    ~RevealRecorder() { DiagnosticsExport::shared() = saved; }
};

// Lists the dumps by name, which is also by age, as the names carry a timestamp with the largest
// unit first. Folders are left out, which matters to the test that blocks the names with folders.
QStringList dumpsIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("diagnostics-*.log")}, QDir::Files, QDir::Name);
}

}  // namespace

// Exports twice: once into a folder that does not exist yet, once with old dumps lying there, to
// see the folder made, the surplus removed and the new file revealed.
TEST_F(SettingsWindowTest, ExportWritesANewDumpKeepsFiveAndRevealsThatFile) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("state/Murmurbridge/Logs"));
    RevealRecorder reveal(folder);
    AboutTab about(AppLinks::make(QString(), QString()));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    click(about.linkButton(QStringLiteral("exportDiagnostics")));
    // The click returns before the dump is done; the reveal is the last step, so waiting for it
    // means the file can be read.
    ASSERT_TRUE(waitUntil([&] { return !reveal.shown.isEmpty(); }));
    ASSERT_EQ(dumpsIn(folder).size(), 1);
    EXPECT_EQ(reveal.shown.first(), QDir(folder).filePath(dumpsIn(folder).first()));
    const QString text = QString::fromUtf8(readFile(reveal.shown.first()));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Murmurbridge diagnostics dump\n")));
    // Either form will do, because what the log holds depends on what ran before in this process.
    EXPECT_TRUE(text.contains(QStringLiteral("(no entries in window)")) || text.contains(QStringLiteral(" [")));
    EXPECT_TRUE(reveal.opened.isEmpty());

    // Six old dumps and the one just written make seven. After the next export five may remain, so
    // dumps with 2020 names have to go, and the newest has to survive.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("diagnostics-2020-01-0%1T000000Z.log").arg(i + 1)), "old"));
    reveal.shown.clear();
    click(about.linkButton(QStringLiteral("exportDiagnostics")));
    ASSERT_TRUE(waitUntil([&] { return !reveal.shown.isEmpty(); }));
    const QStringList kept = dumpsIn(folder);
    ASSERT_EQ(kept.size(), 5);
    // The last name is the latest timestamp, so the file revealed has to be the new dump and none
    // of the kept ones.
    EXPECT_EQ(reveal.shown.first(), QDir(folder).filePath(kept.last()));
    EXPECT_FALSE(about.exportError()->isVisible());
}

TEST_F(SettingsWindowTest, AFailedExportOpensTheFolderRevealsNoOlderDumpAndSaysSo) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Logs"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // An older dump that could be revealed by mistake if the export just took the newest file in
    // the folder after a failed write.
    ASSERT_TRUE(writeFile(QDir(folder).filePath(QStringLiteral("diagnostics-2020-01-01T000000Z.log")), "old"));
    // The names the next seconds' dumps would take are folders, so the write fails.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Blocks the names for the current second and the three after it, so the click may come a
    // little later and still hit a blocked name. The colons are taken out of the timestamp to
    // match the names the writer uses.
    for (int s = 0; s < 4; ++s)
        ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("diagnostics-") + FileLogSink::timestamp(now.addSecs(s)).remove(QLatin1Char(':')) +
                                       QStringLiteral(".log")));
    RevealRecorder reveal(folder);
    AboutTab about(AppLinks::make(QString(), QString()));
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    click(about.linkButton(QStringLiteral("exportDiagnostics")));
    // On failure the folder is opened in place of a file, so this list, and not `shown`, tells
    // that the export has ended.
    ASSERT_TRUE(waitUntil([&] { return !reveal.opened.isEmpty(); }));
    EXPECT_EQ(reveal.opened, QStringList{folder});
    EXPECT_TRUE(reveal.shown.isEmpty());
    EXPECT_TRUE(about.exportError()->isVisible());
    EXPECT_FALSE(about.exportError()->text().isEmpty());
}

// Destroys the page right after starting an export. The dump has to be written and revealed all
// the same, so the export's work must not depend on the page.
TEST_F(SettingsWindowTest, AnExportOutlivesThePage) {
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("Logs"));
    RevealRecorder reveal(folder);
    auto about = std::make_unique<AboutTab>(AppLinks::make(QString(), QString()));
    about->exportDiagnostics();
    // Nothing was waited for since the start, so the export's end is handled with the page already
    // gone.
    about.reset();
    ASSERT_TRUE(waitUntil([&] { return !reveal.shown.isEmpty(); }));
    EXPECT_EQ(dumpsIn(folder).size(), 1);
}

TEST_F(SettingsWindowTest, TheLicenceListOpensWithItsRowsAndTheModelsLicenceText) {
    // With reduced motion the list opens and closes without an animation, so the checks can follow
    // each click directly.
    ScopedReduceMotion motion(true);
    UrlCatcher catcher;
    AboutTab about(AppLinks::make(QString(), QString()));
    about.resize(652, 900);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    TextLinkButton* disclosure = about.disclosure();
    EXPECT_EQ(disclosure->trailingSymbol(), QStringLiteral("chevron.down"));
    EXPECT_EQ(accessibleText(disclosure, QAccessible::Description), QStringLiteral("Expand licenses"));
    // The list does not exist while closed: it is built on opening and removed on closing, so a
    // pointer or reference to its rows must not be kept across a toggle.
    EXPECT_FALSE(about.licenseList());

    click(disclosure);
    ASSERT_TRUE(about.showLicenses());
    ASSERT_TRUE(about.licenseList() && about.licenseList()->isVisible());
    EXPECT_EQ(disclosure->trailingSymbol(), QStringLiteral("chevron.up"));
    EXPECT_EQ(accessibleText(disclosure, QAccessible::Description), QStringLiteral("Collapse licenses"));

    const QStringList names{"OpenAI Whisper models", "Parakeet TDT 0.6B v3 (NVIDIA)", "Qt 6", "Qwen3.5", "TranslateGemma",
                            "Nemotron 3 Diarization (NVIDIA)", "OpenBLAS", "ICU"};
    const auto& rows = about.licenseList()->rows();
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(rows.size(), names.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->entry().name, names[i]);
        EXPECT_EQ(accessibleText(rows[i]->button(), QAccessible::Name), names[i] + QStringLiteral(" license"));
        EXPECT_EQ(accessibleText(rows[i]->button(), QAccessible::Description),
                  QStringLiteral("Opens ") + rows[i]->entry().license + QStringLiteral(" in browser"));
    }
    EXPECT_EQ(rows[5]->entry().license, QStringLiteral("OpenMDW-1.1"));
    // Row 5 is the sixth entry, the diarization model. Its button opens the model's page and
    // nothing else, as the whole list of opened links is compared.
    click(rows[5]->button());
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QStringLiteral("https://huggingface.co/nvidia/Nemotron-3-Diarization"))});

    const auto& texts = about.licenseList()->cardTexts();
    // The card's parts come in a fixed order: a heading, two Markdown paragraphs and the licence
    // itself. The licence is plain text so that none of its characters are taken for markup.
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0]->text(), QStringLiteral("License text and notices for Nemotron 3 Diarization"));
    EXPECT_EQ(texts[1]->textFormat(), Qt::MarkdownText);
    EXPECT_EQ(texts[2]->textFormat(), Qt::MarkdownText);
    EXPECT_EQ(texts[3]->textFormat(), Qt::PlainText);
    for (QLabel* t : texts) {
        EXPECT_TRUE(t->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(t->wordWrap());
    }
    EXPECT_TRUE(texts[1]->openExternalLinks());
    EXPECT_TRUE(texts[3]->text().startsWith(QStringLiteral("OpenMDW License Agreement, version 1.1 (OpenMDW-1.1)\n\n")));
    // The card never gets wider than the page: the licence wraps.
    EXPECT_LE(about.licenseList()->card()->width(), about.width());
    // Where the shared licence file is present, the text shown has to equal it byte for byte;
    // elsewhere the check of its first lines above has to do.
    if (const auto published = sharedPath(QStringLiteral("licenses/OpenMDW-1.1.txt")))
        EXPECT_EQ(texts[3]->text().toUtf8(), readFile(*published));

    click(disclosure);
    EXPECT_FALSE(about.showLicenses());
    EXPECT_FALSE(about.licenseList());
    EXPECT_EQ(disclosure->trailingSymbol(), QStringLiteral("chevron.down"));
}

TEST_F(SettingsWindowTest, WithMotionTheLicenceListAnimatesForAQuarterSecond) {
    ScopedReduceMotion motion(false);
    // On its scrolling page, as the window shows it: the page grows with the open list.
    ScrollPage page;
    // The tab is a child of the page's widget and is freed with it, so it is not deleted here.
    auto* tab = new AboutTab(AppLinks::make(QString(), QString()), page.widget());
    page.column()->addWidget(tab);
    page.resize(500, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    AboutTab& about = *tab;
    about.toggleLicenses();
    // The state is read directly after the toggle, before events run, so the animation has to be
    // started by the toggle itself.
    EXPECT_EQ(about.licenseAnimation()->duration(), 250);
    EXPECT_EQ(about.licenseAnimation()->state(), QAbstractAnimation::Running);
    ASSERT_TRUE(waitUntil([&] { return about.licenseAnimation()->state() == QAbstractAnimation::Stopped; }));
    ASSERT_TRUE(about.licenseList());
    // Once open the list is no longer clipped: the licence text, the last of the card, gets
    // the height its wrapped lines need at its width once the page has grown with it.
    EXPECT_EQ(about.licenseList()->parentWidget()->maximumHeight(), QWIDGETSIZE_MAX);
    QLabel* text = about.licenseList()->cardTexts().last();
    // The height is taken again on each round because the layout may need several passes after the
    // clip is lifted; a label lower than its `heightForWidth()` would cut off lines.
    EXPECT_TRUE(waitUntil([&] { return text->height() >= text->heightForWidth(text->width()); }))
        << text->height() << " high, its lines need " << text->heightForWidth(text->width());
    // Closing is animated too. The list is removed by the time the animation has stopped, so the
    // test waits for that before checking.
    about.toggleLicenses();
    ASSERT_TRUE(waitUntil([&] { return about.licenseAnimation()->state() == QAbstractAnimation::Stopped; }));
    EXPECT_FALSE(about.licenseList());
}

#include "SettingsWindowTest.moc"
