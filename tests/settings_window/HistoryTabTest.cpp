// The History tab: its picker, the views it builds afresh, and the request to open a session.
#include "GeneralTestSupport.h"

#include "cleanup/CustomDictionary.h"
#include "history/Recording.h"
#include "menubar/HistoryOpenRequest.h"
#include "settings_window/DictionaryTab.h"
#include "settings_window/HistoryTab.h"
#include "settings_window/SettingsSidebar.h"
#include "settings_window/UnavailableView.h"

#include <QAccessible>
#include <QLabel>
#include <QPointer>
#include <QAbstractButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A stand-in recordings list that takes a pending request as the real list does when it
// comes on screen, and counts how often it was built.
struct ListStandIn {
    int built = 0;
    QList<QUuid> opened;
    // The factory's lambda reads this when it runs, not when factory() is called, so a test may
    // fill or change it up to the moment the tab builds its list.
    QList<Recording> recordings;
    std::function<QWidget*(const HistoryTabInputs&)> factory() {
        return [this](const HistoryTabInputs&) -> QWidget* {
            ++built;
            // The request is taken while the view is being built, so a tab that doesn't build a
            // list leaves it pending. When nothing comes back, opened stays as it was.
            if (auto r = HistoryOpenRequest::shared().takeRequestedRecording(recordings)) opened << r->id;
            auto* list = new QLabel(QStringLiteral("recordings"));
            list->setObjectName(QStringLiteral("recordingsList"));
            return list;
        };
    }
};

struct HistoryTabTest : ::testing::Test {
    QTemporaryDir dir;
    // Declared after dir because its path comes from there: members are built in this order and
    // destroyed in reverse, so the folder outlasts the dictionary.
    CustomDictionary dictionary{dir.filePath(QStringLiteral("custom-dictionary.json"))};
    ListStandIn list;
    void SetUp() override {
        MB_REQUIRE_X11();
        // The request object is shared by the whole process. It is emptied before and after each
        // test, so that an id left by one can't switch the section or fill opened in the next.
        HistoryOpenRequest::shared().setSessionID(std::nullopt);
        Recording session;
        session.id = QUuid::createUuid();
        session.source = Recording::Source::meeting;
        session.timestamp = QDateTime::currentDateTimeUtc();
        list.recordings = {session};
    }
    void TearDown() override { HistoryOpenRequest::shared().setSessionID(std::nullopt); }
    // A null dictionary gives a tab without a picker. Each call makes a new factory, but all of
    // them report to the one list member, so built and opened add up over the tabs of a test.
    HistoryTabInputs inputs(bool withDictionary) {
        HistoryTabInputs in;
        in.customDictionary = withDictionary ? &dictionary : nullptr;
        in.recordingsList = list.factory();
        return in;
    }
    // The segment number is the section's place in allHistorySections(): dictionary is 1. The tab
    // must have a picker, so it needs inputs(true), and it must already be on screen, because the
    // click goes through the X server.
    static void pick(HistoryTab& tab, HistorySection section) {
        QAbstractButton* segment = tab.picker()->segment(int(allHistorySections().indexOf(section)));
        realClick(segment, segment->rect().center());
    }
};

}  // namespace

TEST(HistorySectionTest, CasesInOrderWithTheirTitles) {
    ASSERT_EQ(allHistorySections(), (QList<HistorySection>{HistorySection::transcriptions, HistorySection::dictionary}));
    EXPECT_EQ(historySectionRawValue(HistorySection::transcriptions), QStringLiteral("Transcriptions"));
    EXPECT_EQ(historySectionTitle(HistorySection::dictionary), QStringLiteral("Dictionary"));
}

TEST_F(HistoryTabTest, WithoutADictionaryTheListStandsAloneAndARequestStillReachesIt) {
    const QUuid id = list.recordings.first().id;
    // Set before the tab exists, so this covers a request found while the first view is built, not
    // one announced to a running tab.
    HistoryOpenRequest::shared().setSessionID(id);
    HistoryTab tab(inputs(false));
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    EXPECT_EQ(tab.picker(), nullptr);
    EXPECT_EQ(tab.content()->objectName(), QStringLiteral("recordingsList"));
    // Comparing the whole list also catches a request that was taken twice.
    EXPECT_EQ(list.opened, QList<QUuid>{id});
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), std::nullopt);
    // Whatever the section says, only the list can show.
    tab.setActiveSection(HistorySection::dictionary);
    EXPECT_EQ(tab.content()->objectName(), QStringLiteral("recordingsList"));
    // Without a list yet, its place says so.
    HistoryTabInputs bare;
    // These inputs have neither a dictionary nor a list factory. The tab must still have a content
    // widget, as the label is looked up among its children.
    HistoryTab empty(bare);
    auto* label = empty.content()->findChild<QLabel*>(QStringLiteral("unavailableMessage"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Not available in this build yet."));
}

TEST_F(HistoryTabTest, ThePickerSwitchesAndEachSwitchBuildsTheViewAfresh) {
    HistoryTab tab(inputs(true));
    tab.resize(600, 500);
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    ASSERT_TRUE(tab.picker());
    EXPECT_EQ(tab.picker()->segment(0)->text(), QStringLiteral("Transcriptions"));
    EXPECT_EQ(tab.picker()->segment(1)->text(), QStringLiteral("Dictionary"));
    EXPECT_EQ(tab.picker()->selected(), 0);
    EXPECT_EQ(tab.picker()->accessibleName(), QStringLiteral("History section"));
    EXPECT_EQ(tab.activeSection(), HistorySection::transcriptions);
    // One build for creating and showing the tab together; showing must not build the list a
    // second time.
    EXPECT_EQ(list.built, 1);
    // A QPointer turns null when its widget is destroyed, which a plain pointer couldn't tell. It
    // is taken before the switch so that the old list can be followed.
    QPointer<QWidget> first = tab.content();

    pick(tab, HistorySection::dictionary);
    EXPECT_EQ(tab.activeSection(), HistorySection::dictionary);
    auto* dictionaryView = qobject_cast<DictionaryTab*>(tab.content());
    ASSERT_TRUE(dictionaryView);
    EXPECT_EQ(&dictionaryView->dictionary(), &dictionary);
    EXPECT_TRUE(first.isNull()) << "the list went";
    pick(tab, HistorySection::transcriptions);
    EXPECT_EQ(tab.content()->objectName(), QStringLiteral("recordingsList"));
    // The first showing and the return make two; the visit to the dictionary adds none.
    EXPECT_EQ(list.built, 2) << "built afresh";
}

TEST_F(HistoryTabTest, ARequestWhileTheDictionaryShowsSwitchesToTheListWhichTakesIt) {
    HistoryTab tab(inputs(true));
    tab.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tab));
    pick(tab, HistorySection::dictionary);
    ASSERT_EQ(tab.activeSection(), HistorySection::dictionary);
    const QUuid id = list.recordings.first().id;
    HistoryOpenRequest::shared().setSessionID(id);
    // Checked straight after setSessionID() with no event processing between, so the tab has to
    // switch within that call, and the list built by the switch has taken the request by then.
    EXPECT_EQ(tab.activeSection(), HistorySection::transcriptions);
    EXPECT_EQ(tab.picker()->selected(), 0);
    EXPECT_EQ(list.opened, QList<QUuid>{id});
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), std::nullopt);

    // The tab never clears a request itself: with no list to take it, it stays.
    HistoryTabInputs noList = inputs(true);
    // The dictionary stays, so this tab still has both sections; only the function that would
    // build the list is empty.
    noList.recordingsList = nullptr;
    HistoryTab bare(noList);
    bare.show();
    bare.setActiveSection(HistorySection::dictionary);
    // A fresh id that matches no entry of list.recordings.
    const QUuid gone = QUuid::createUuid();
    HistoryOpenRequest::shared().setSessionID(gone);
    EXPECT_EQ(bare.activeSection(), HistorySection::transcriptions);
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), gone);
    // The request becoming empty changes nothing.
    bare.setActiveSection(HistorySection::dictionary);
    HistoryOpenRequest::shared().setSessionID(std::nullopt);
    // Only a request with an id may change the section. If clearing one did so too, a list that
    // takes its request would set off another switch.
    EXPECT_EQ(bare.activeSection(), HistorySection::dictionary);
}

TEST_F(HistoryTabTest, LeavingTheTabAndComingBackShowsTranscriptions) {
    SettingsFile file;
    file.settings->setLastSettingsTab(SettingsTabType::history);
    SettingsWindowInputs in;
    // Each call makes a new tab with new inputs, so the section picked in an earlier tab isn't
    // carried over.
    in.slots.history = [this] { return new HistoryTab(inputs(true)); };
    SettingsWindow window(*file.settings, std::move(in));
    window.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(50);
    auto* tab = qobject_cast<HistoryTab*>(window.detailContent());
    ASSERT_TRUE(tab);
    pick(*tab, HistorySection::dictionary);
    ASSERT_EQ(tab->activeSection(), HistorySection::dictionary);
    realClick(window.sidebar()->row(SettingsTabType::about));
    realClick(window.sidebar()->row(SettingsTabType::history));
    // Asked for again because the tab found earlier may have been destroyed when the window went
    // to About.
    tab = qobject_cast<HistoryTab*>(window.detailContent());
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->activeSection(), HistorySection::transcriptions);
    EXPECT_EQ(tab->content()->objectName(), QStringLiteral("recordingsList"));
    // stored() opens the file anew, so this proves the choice reached the disk and not just the
    // settings object in memory.
    EXPECT_EQ(file.stored().stringValue(QStringLiteral("lastSettingsTab")), QStringLiteral("History"));

    // A request made while the window is closed: it opens on History and the list takes it.
    pick(*tab, HistorySection::dictionary);
    window.close();
    // The dictionary was picked before closing, so finding Transcriptions after the reopening is a
    // real change and not a leftover state.
    const QUuid id = list.recordings.first().id;
    HistoryOpenRequest::shared().setSessionID(id);
    window.open();
    settle(50);
    tab = qobject_cast<HistoryTab*>(window.detailContent());
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->activeSection(), HistorySection::transcriptions);
    EXPECT_TRUE(list.opened.contains(id));
    EXPECT_EQ(HistoryOpenRequest::shared().sessionID(), std::nullopt);
}
