// The dictionary tab driven the way a user drives it: real clicks, keys and pointer moves
// on an X display (Xvfb under scripts/test), over a store on real files.
#include "platform/xsupport/X11TestSupport.h"

#include "settings_window/DictionaryTab.h"

#include "platform/motion/ReduceMotion.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unicode/locid.h>

using namespace mb;
using namespace mb::test;

namespace {

using Entry = CustomDictionary::Entry;

// A fixed instant in UTC. The fixture's clock starts here and seed() places its entries at set
// distances before it, so the expected ages do not depend on when the tests run.
const QDateTime kNow(QDate(2026, 1, 14), QTime(10, 22, 33), QTimeZone::utc());

// English relative dates whatever the machine's locale, before the first one is formatted.
const bool englishDates = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // The result is kept instead of dropped, so that SetUp can fail a test whose expected English
    // texts would not be met.
    return U_SUCCESS(status);
}();

// Gives the name a screen reader would get. A null widget or one without an accessible interface
// gives an empty string, so a missing child shows up as a failed comparison and not as a crash.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name) : QString();
}

// Runs a real dictionary and a real tab over a temporary folder. Both read the time from the
// member clock, so a test ages the entries by assigning to it. Members are destroyed in reverse
// order: the tab goes before the dictionary it was built on, and the folder with the saved file
// goes last.
class DictionaryTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        MB_REQUIRE_X11();
        ASSERT_TRUE(englishDates);
        // The lambda reads the member at each call, so a later change of clock also decides the
        // creation time of the next added entry.
        dictionary = std::make_unique<CustomDictionary>(dir.filePath(QStringLiteral("custom-dictionary.json")),
                                                        [this] { return clock; });
        tab = std::make_unique<DictionaryTab>(*dictionary);
        // Set before the tab is first shown, so that the ages on screen are counted from the
        // test's clock and not from the machine's.
        tab->now = [this] { return clock; };
        tab->resize(620, 420);
        tab->show();
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tab.get()));
        // The pointer rests on the header, away from where the rows will be: the display
        // keeps it where an earlier test left it.
        QTest::mouseMove(tab.get(), QPoint(5, 5));
        settle(50);
    }

    // Looks a widget up by its object name at any depth below the tab. The result is null when no
    // child has that name, or when the one that has it is not a T.
    template <class T = QWidget> T* child(const char* name) const {
        return tab->findChild<T*>(QLatin1String(name));
    }
    // Rows in the order they are seen on screen. findChildren follows the object tree, which need
    // not match the layout, hence the sort by y; hidden rows are left out, so an index here counts
    // visible rows only. Call it again after a change to the list instead of keeping the result.
    QList<DictionaryEntryRow*> rows() const {
        QList<DictionaryEntryRow*> visible;
        for (auto* r : tab->findChildren<DictionaryEntryRow*>())
            if (r->isVisible()) visible.append(r);
        std::sort(visible.begin(), visible.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
        return visible;
    }
    QStringList listedOriginals() const {
        QStringList out;
        for (auto* r : rows()) out << r->entry().original;
        return out;
    }
    // Clicks the middle of a widget that must be visible but may be disabled, which lets a test
    // check that a disabled button does nothing. The asserts leave this helper only: the calling
    // test is marked as failed but goes on with its next line.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(w->isVisible());
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle(20);
    }
    // Adds to what the field already holds, because the click places the cursor and selects
    // nothing. To replace the content, use retype() or clear the field first.
    void type(QWidget* field, const QString& text) {
        click(field);
        QTest::keyClicks(field, text);
        settle(20);
    }
    // Selects what the field holds and types over it.
    void retype(QWidget* field, const QString& text) {
        click(field);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        // Typing replaces the selection by itself, but an empty text sends no keys at all, so the
        // selection has to be deleted explicitly.
        if (text.isEmpty()) QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
        settle(20);
    }
    // Fills the store with three entries by setting the clock back before each add: github is 3
    // days old, murmur bridge 3 hours and kubernetes 5 minutes. The list shows the newest first,
    // so rows 0, 1 and 2 are kubernetes, murmur bridge and github. The indexes used in the tests
    // rest on this order.
    void seed() {
        clock = kNow.addSecs(-3 * 86400);
        dictionary->add(QStringLiteral("github"), QStringLiteral("GitHub"));
        clock = kNow.addSecs(-3 * 3600);
        dictionary->add(QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge"));
        clock = kNow.addSecs(-5 * 60);
        dictionary->add(QStringLiteral("kubernetes"), QStringLiteral("Kubernetes"));
        clock = kNow;
        // The ages follow the clock within a second while the tab is shown.
        ASSERT_TRUE(waitUntil([&] {
            const auto listed = rows();
            // The size is compared first, so front() is not reached while the list is still empty.
            return listed.size() == 3 && listed.front()->relativeDate() == QStringLiteral("5 minutes ago");
        }));
    }
    // Picks an item of the context menu that a right click on the row brings up.
    void contextMenuItem(DictionaryEntryRow* row, const QString& item) {
        // Set from the timer below once the item has been clicked. If no menu opens or no item has
        // this text it stays false, and the wait at the end fails.
        bool picked = false;
        // Armed before the right click, so the item can be picked even if the open menu keeps the
        // event loop to itself. The lambda refers to locals of this function, which the wait at
        // the end keeps alive until the pick is made.
        QTimer::singleShot(300, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->text() == item) {
                    // Clicks where the item is drawn instead of triggering the action, so the menu
                    // takes the choice and closes as it does for a user.
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    picked = true;
                }
        });
        // Through the window, as the display delivers it: that is where the context menu starts.
        QTest::mouseClick(row->window()->windowHandle(), Qt::RightButton, {},
                          row->mapTo(row->window(), QPoint(30, row->height() / 2)));
        ASSERT_TRUE(waitUntil([&] { return picked; }));
        settle(50);
    }

    // Declared first and so destroyed last: the folder is removed only after the tab and the
    // dictionary are gone.
    QTemporaryDir dir;
    QDateTime clock = kNow;
    // Motion is reduced unless a test turns it on, so visibility can be checked without waiting
    // for an animation. It stands before the tab so that it is in force when the tab is built.
    ScopedReduceMotion motion{true};
    std::unique_ptr<CustomDictionary> dictionary;
    std::unique_ptr<DictionaryTab> tab;
};

}  // namespace

// No seed() here: the store starts on a path where no file exists yet.
TEST_F(DictionaryTabTest, AnEmptyDictionaryShowsItsEmptyStateAndDisablesExportAndClear) {
    auto* empty = child("emptyState");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(child("list")->isVisible());
    // Title and hint are read out as one name of the whole empty state, joined by a comma.
    EXPECT_EQ(accessibleName(empty),
              QStringLiteral("No dictionary entries yet, Add terms to teach Murmurbridge your vocabulary."));
    EXPECT_EQ(child<QLabel>("count")->text(), QStringLiteral("0 terms"));
    EXPECT_FALSE(tab->exportAction()->isEnabled());
    EXPECT_FALSE(tab->clearAllAction()->isEnabled());
    // Import stays available because it is one of the ways to fill an empty dictionary, while
    // export and clear have nothing to work on.
    EXPECT_TRUE(tab->importAction()->isEnabled());
    EXPECT_FALSE(child("clearSearch")->isVisible());
    EXPECT_EQ(accessibleName(child("actions")), QStringLiteral("Dictionary actions"));
    EXPECT_EQ(accessibleName(child("addTerm")), QStringLiteral("Add dictionary term"));
}

TEST_F(DictionaryTabTest, SearchFiltersAsTypedUntrimmedAndTheClearButtonEmptiesIt) {
    seed();
    // Newest first, the reverse of the order in which seed() added them.
    EXPECT_EQ(listedOriginals(), (QStringList{"kubernetes", "murmur bridge", "github"}));
    auto* search = child<QLineEdit>("searchField");
    // Upper case finds the lower case "github", so the search ignores case. "kubernetes" has "kub"
    // but no "hub" and drops out.
    type(search, QStringLiteral("HUB"));
    EXPECT_EQ(listedOriginals(), QStringList{"github"});
    EXPECT_TRUE(child("clearSearch")->isVisible());
    EXPECT_EQ(accessibleName(child("clearSearch")), QStringLiteral("Clear search"));

    click(child("clearSearch"));
    EXPECT_TRUE(search->text().isEmpty());
    EXPECT_EQ(listedOriginals().size(), 3);

    type(search, QStringLiteral(" "));  // a blank is searched for, not trimmed away
    // Only "murmur bridge" contains a blank. Had the search text been trimmed, it would be empty
    // and all three entries would be listed.
    EXPECT_EQ(listedOriginals(), QStringList{"murmur bridge"});

    // Typed without another click, so the field now holds the blank followed by "zzz", which
    // matches no entry.
    QTest::keyClicks(search, QStringLiteral("zzz"));
    settle(20);
    auto* empty = child("emptyState");
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(accessibleName(empty), QStringLiteral("No results"));
    // The count is that of the whole dictionary, not of the matches.
    EXPECT_EQ(child<QLabel>("count")->text(), QStringLiteral("3 terms"));

    // An open add form over a search without matches shows the (empty) list, not "No results".
    click(child("addTerm"));
    EXPECT_TRUE(child("list")->isVisible());
    EXPECT_FALSE(empty->isVisible());
    // Opening the form does not reset the search, so the list is shown but still has no rows.
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(DictionaryTabTest, AddTrimsBlanksKeepsTheFormOpenAndAcceptsDuplicates) {
    seed();
    click(child("addTerm"));
    ASSERT_TRUE(tab->showAddForm());
    auto* original = child<QLineEdit>("newOriginal");
    auto* replacement = child<QLineEdit>("newReplacement");
    auto* add = child<QAbstractButton>("addButton");
    EXPECT_EQ(accessibleName(original), QStringLiteral("Original term"));
    EXPECT_EQ(accessibleName(replacement), QStringLiteral("Replacement term"));
    EXPECT_EQ(accessibleName(add), QStringLiteral("Add dictionary term"));
    EXPECT_EQ(accessibleName(child("cancelAdd")), QStringLiteral("Cancel adding term"));
    EXPECT_FALSE(add->isEnabled());

    type(original, QStringLiteral("  \t"));
    type(replacement, QStringLiteral("Kubernetes"));
    EXPECT_FALSE(add->isEnabled());  // blanks alone are empty
    // Clicked although disabled, to show that the store keeps its three entries even if a user
    // tries.
    click(add);
    EXPECT_EQ(dictionary->entries().size(), 3);

    // Cleared directly because type() would add the new text to the blanks already there.
    original->clear();
    type(original, QStringLiteral(" kubernetes  cluster\t"));
    EXPECT_TRUE(add->isEnabled());
    click(add);
    ASSERT_EQ(dictionary->entries().size(), 4);
    // The outer blanks are trimmed, the two between the words are kept. The new entry is at the
    // front because the newest comes first.
    EXPECT_EQ(dictionary->entries().front().original, QStringLiteral("kubernetes  cluster"));  // inner blanks stay
    EXPECT_EQ(dictionary->entries().front().replacement, QStringLiteral("Kubernetes"));
    EXPECT_TRUE(tab->showAddForm());
    EXPECT_TRUE(original->text().isEmpty());
    EXPECT_TRUE(replacement->text().isEmpty());
    EXPECT_EQ(listedOriginals().front(), QStringLiteral("kubernetes  cluster"));
    // A second dictionary on the same path reads the file from disk, so this fails if the entry
    // was added in memory but not written.
    EXPECT_EQ(CustomDictionary(dictionary->fileURL()).entries(), dictionary->entries());  // saved

    type(original, QStringLiteral("github"));
    type(replacement, QStringLiteral("Git Hub"));
    click(add);
    // mid() gives an empty list when there are no rows, so a failure is reported here where
    // front() would read past the end.
    EXPECT_EQ(listedOriginals().mid(0, 1), QStringList{"github"});
    EXPECT_EQ(listedOriginals().count(QStringLiteral("github")), 2);

    // "Add Term" closes the form; the typed text waits hidden and is emptied at the next opening.
    type(original, QStringLiteral("left over"));
    click(child("addTerm"));
    EXPECT_FALSE(tab->showAddForm());
    EXPECT_FALSE(original->isVisible());
    click(child("addTerm"));
    EXPECT_TRUE(original->text().isEmpty());
    click(child("cancelAdd"));
    EXPECT_FALSE(tab->showAddForm());
}

TEST_F(DictionaryTabTest, HoveringARowSwapsItsDateForTheDeleteButtonWhichDeletesAtOnce) {
    seed();
    // Row 1 is "murmur bridge", which seed() made three hours old.
    DictionaryEntryRow* row = rows().at(1);
    EXPECT_EQ(row->relativeDate(), QStringLiteral("3 hours ago"));
    EXPECT_EQ(accessibleName(row), QStringLiteral("Term: murmur bridge, replacement: Murmurbridge"));
    ASSERT_NE(row->deleteButton(), nullptr);
    EXPECT_FALSE(row->deleteButton()->isVisible());

    QTest::mouseMove(row, QPoint(40, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return row->isHovered(); }));
    // With reduced motion the button is there as soon as the hover is, so no separate wait is
    // needed.
    EXPECT_TRUE(row->deleteButton()->isVisible());
    EXPECT_EQ(accessibleName(row->deleteButton()), QStringLiteral("Delete term"));

    // Moving onto another row ends the hover on this one.
    QTest::mouseMove(rows().at(0), QPoint(40, 10));
    ASSERT_TRUE(waitUntil([&] { return !row->isHovered(); }));
    EXPECT_FALSE(row->deleteButton()->isVisible());

    // The button has to be shown again first, since click() refuses a hidden widget.
    QTest::mouseMove(row, QPoint(40, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return row->deleteButton()->isVisible(); }));
    click(row->deleteButton());
    EXPECT_EQ(listedOriginals(), (QStringList{"kubernetes", "github"}));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no confirmation
    // Read back from disk: the deletion has been saved, not just taken off the screen. From here
    // on the deleted entry's row is not used again; the next step fetches the rows anew.
    EXPECT_EQ(CustomDictionary(dictionary->fileURL()).entries().size(), 2);

    // Delete from the context menu.
    contextMenuItem(rows().at(0), QStringLiteral("Delete"));
    EXPECT_EQ(listedOriginals(), QStringList{"github"});

    // A row without a delete action keeps showing its date under the pointer.
    DictionaryEntryRow plain(dictionary->entries().front(), {}, [this] { return clock; });
    // This row has no parent and is a window of its own, so the test gives it its size instead of
    // a layout.
    plain.resize(400, plain.sizeHint().height());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    QTest::mouseMove(&plain, QPoint(40, plain.height() / 2));
    ASSERT_TRUE(waitUntil([&] { return plain.isHovered(); }));
    // With an empty delete action there is no button object at all, not just a hidden one.
    EXPECT_EQ(plain.deleteButton(), nullptr);
    EXPECT_EQ(plain.relativeDate(), QStringLiteral("3 days ago"));
}

TEST_F(DictionaryTabTest, EditingInPlaceKeepsIdDatePositionAndOneEditorAtATime) {
    seed();
    // A copy from before the edits. It shows later that a refused save changed nothing and that a
    // successful one kept the id and the creation date.
    const QList<Entry> before = dictionary->entries();
    contextMenuItem(rows().at(1), QStringLiteral("Edit"));
    ASSERT_TRUE(tab->editingEntry().has_value());
    auto* original = child<QLineEdit>("editOriginal");
    auto* replacement = child<QLineEdit>("editReplacement");
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(original->text(), QStringLiteral("murmur bridge"));
    EXPECT_EQ(accessibleName(child("saveEdit")), QStringLiteral("Save dictionary term"));
    EXPECT_EQ(accessibleName(child("cancelEdit")), QStringLiteral("Cancel editing term"));

    // One field blank: Save does nothing and keeps the texts as typed.
    retype(original, QStringLiteral("murmurbridge app"));
    retype(replacement, QStringLiteral(" "));
    click(child("saveEdit"));
    EXPECT_TRUE(tab->editingEntry().has_value());
    // Looked up again by name, so the check covers the editor on screen now and not only the
    // pointer fetched earlier.
    EXPECT_EQ(child<QLineEdit>("editOriginal")->text(), QStringLiteral("murmurbridge app"));
    EXPECT_EQ(dictionary->entries(), before);

    // The field still holds the single blank from before. Whether the cursor lands before or after
    // it, trimming yields "Murmurbridge App".
    type(replacement, QStringLiteral("Murmurbridge App "));
    click(child("saveEdit"));
    EXPECT_FALSE(tab->editingEntry().has_value());
    ASSERT_EQ(dictionary->entries().size(), 3);
    // Still at index 1: an edited entry stays in its place and does not move to the front like a
    // new one.
    const Entry& changed = dictionary->entries().at(1);
    EXPECT_EQ(changed.id, before.at(1).id);
    EXPECT_EQ(changed.createdAt, before.at(1).createdAt);
    EXPECT_EQ(changed.original, QStringLiteral("murmurbridge app"));
    EXPECT_EQ(changed.replacement, QStringLiteral("Murmurbridge App"));
    EXPECT_EQ(listedOriginals().at(1), QStringLiteral("murmurbridge app"));

    // Editing B while A is open drops A's unsaved texts.
    contextMenuItem(rows().at(0), QStringLiteral("Edit"));
    type(child<QLineEdit>("editOriginal"), QStringLiteral(" unsaved"));
    contextMenuItem(rows().at(1), QStringLiteral("Edit"));
    // While kubernetes is open in the editor it has no visible row, so rows() holds two:
    // "murmurbridge app" at 0 and "github" at 1. Row 1 is therefore entry 2 of the dictionary.
    EXPECT_EQ(tab->editingEntry()->id, dictionary->entries().at(2).id);
    // With the editor moved on, the first entry is a plain row again and shows its stored text
    // without " unsaved".
    EXPECT_EQ(listedOriginals().front(), QStringLiteral("kubernetes"));
    click(child("cancelEdit"));
    EXPECT_FALSE(tab->editingEntry().has_value());
    EXPECT_EQ(dictionary->entries().front().original, QStringLiteral("kubernetes"));
}

TEST_F(DictionaryTabTest, ClearAllAsksFirstAndThenEmptiesTheFile) {
    seed();
    tab->clearAllAction()->trigger();
    // The pointer is tested before its visibility because there may be no box yet when the wait
    // begins.
    ASSERT_TRUE(waitUntil([&] { return tab->clearConfirmation() && tab->clearConfirmation()->isVisible(); }));
    QMessageBox* box = tab->clearConfirmation();
    EXPECT_EQ(box->text(), QStringLiteral("Clear All Dictionary Entries"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("This will permanently delete all dictionary entries."));
    // Stays null if no button carries this text, and click() then fails on its null check.
    QAbstractButton* cancel = nullptr;
    for (QAbstractButton* b : box->buttons())
        if (b->text() == QStringLiteral("Cancel")) cancel = b;
    click(cancel);
    ASSERT_TRUE(waitUntil([&] { return !tab->showClearConfirmation(); }));
    // Cancel leaves every seeded entry in place. The second round below shows that the question
    // can be asked again afterwards.
    EXPECT_EQ(dictionary->entries().size(), 3);

    tab->clearAllAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return tab->clearConfirmation() && tab->clearConfirmation()->isVisible(); }));
    auto* confirm = tab->clearConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmClearAll"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(tab->clearConfirmation()->buttonRole(confirm), QMessageBox::DestructiveRole);
    click(confirm);
    ASSERT_TRUE(waitUntil([&] { return !tab->showClearConfirmation(); }));
    EXPECT_TRUE(dictionary->entries().isEmpty());
    // Clearing leaves a file with an empty JSON array; the file itself is not removed.
    EXPECT_EQ(readFile(dictionary->fileURL()), QByteArray("[]"));
    EXPECT_TRUE(child("emptyState")->isVisible());
    EXPECT_FALSE(tab->clearAllAction()->isEnabled());
}

TEST_F(DictionaryTabTest, ABadImportAlertsAndChangesNothingADuplicateImportSaysNothing) {
    seed();
    const QList<Entry> before = dictionary->entries();
    const QString bad = dir.filePath(QStringLiteral("bad.json"));
    // Valid JSON of the wrong shape, an object where an array is expected. The failure therefore
    // comes from checking the content, not from parsing.
    writeFile(bad, "{\"not\": \"an array\"}");
    // Stands in for the file panel, so no dialog has to be operated.
    tab->chooseImportPath = [&](QWidget*) { return bad; };
    LogCapture log;
    tab->importAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return tab->importAlert() && tab->importAlert()->isVisible(); }));
    EXPECT_EQ(tab->importAlert()->text(), QStringLiteral("Import Failed"));
    EXPECT_EQ(tab->importAlert()->informativeText(),
              QStringLiteral("Could not import dictionary. Please check the file format."));
    EXPECT_EQ(tab->importError(), QStringLiteral("Could not import dictionary. Please check the file format."));
    EXPECT_TRUE(log.contains(QStringLiteral("Dictionary import failed: ")));
    // A failed import leaves the entries exactly as they were, with nothing taken over in part.
    EXPECT_EQ(dictionary->entries(), before);

    click(tab->importAlert()->button(QMessageBox::Ok));
    ASSERT_TRUE(waitUntil([&] { return !tab->importAlert(); }));
    // The error text goes together with the alert, so a later failure starts from a blank state.
    EXPECT_FALSE(tab->importError().has_value());

    // A second failure brings the alert up again; Escape dismisses it the same way.
    tab->importAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return tab->importAlert() && tab->importAlert()->isVisible(); }));
    QTest::keyClick(tab->importAlert(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !tab->importAlert(); }));
    EXPECT_FALSE(tab->importError().has_value());

    // Entries all known already: no message, no change.
    const QString duplicates = dir.filePath(QStringLiteral("duplicates.json"));
    // The dictionary's own export serves as the import file, so each entry in it is already known.
    writeFile(duplicates, dictionary->exportJSON().toUtf8());
    tab->chooseImportPath = [&](QWidget*) { return duplicates; };
    tab->importAction()->trigger();
    // There is no event to wait for when nothing should happen, so an alert is given a fixed time
    // to appear before its absence is checked.
    settle(100);
    EXPECT_EQ(tab->importAlert(), nullptr);
    EXPECT_EQ(dictionary->entries(), before);

    // A cancelled panel does nothing.
    tab->chooseImportPath = [](QWidget*) { return QString(); };
    tab->importAction()->trigger();
    settle(50);
    EXPECT_EQ(tab->importAlert(), nullptr);
}

TEST_F(DictionaryTabTest, ExportWritesTheChosenFileAndAFailedWriteIsShown) {
    seed();
    const QString target = dir.filePath(QStringLiteral("dictionary.json"));
    tab->chooseExportPath = [&](QWidget*) { return target; };
    tab->exportAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(target); }));
    EXPECT_EQ(QString::fromUtf8(readFile(target)), dictionary->exportJSON());

    // An empty path is what a cancelled panel returns. The earlier export is removed before the
    // next trigger, so that any write would show as a new file.
    tab->chooseExportPath = [](QWidget*) { return QString(); };
    QFile::remove(target);
    tab->exportAction()->trigger();
    settle(50);
    EXPECT_FALSE(QFile::exists(target));

    // A plain file takes the place of a folder in the path. Opening a file below it fails whatever
    // rights the test runs with, which removing write permission would not ensure for root.
    const QString blocker = dir.filePath(QStringLiteral("plain-file"));
    writeFile(blocker, "x");
    tab->chooseExportPath = [&](QWidget*) { return blocker + QStringLiteral("/dictionary.json"); };
    LogCapture log;
    tab->exportAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return tab->exportAlert() && tab->exportAlert()->isVisible(); }));
    EXPECT_EQ(tab->exportAlert()->text(), QStringLiteral("Export Failed"));
    EXPECT_EQ(tab->exportAlert()->informativeText(), QStringLiteral("Could not export dictionary."));
    // One failure gives one log entry, not a series of them.
    EXPECT_EQ(log.entries(QStringLiteral("settings")).size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to export dictionary JSON: ")));
    click(tab->exportAlert()->button(QMessageBox::Ok));
}

TEST_F(DictionaryTabTest, RelativeDatesAreCurrentWhileShown) {
    // The age is subtracted from kNow, so a negative value lies in the future: -120 becomes two
    // minutes ahead and reads "in 2 minutes". Remainders are dropped: 3 hours and 59 seconds stays
    // "3 hours ago", and 15 days, two weeks and a day, gives "2 weeks ago".
    struct Case {
        qint64 secondsAgo;
        const char* text;
    };
    const Case cases[] = {{30, "30 seconds ago"}, {5 * 60, "5 minutes ago"}, {3 * 3600 + 59, "3 hours ago"},
                          {2 * 86400, "2 days ago"}, {15 * 86400, "2 weeks ago"}, {400 * 86400, "1 year ago"},
                          {-120, "in 2 minutes"}};
    for (const Case& c : cases)
        EXPECT_EQ(DictionaryTab::relativeDateText(kNow.addSecs(-c.secondsAgo), kNow), QString::fromUtf8(c.text));

    seed();
    DictionaryEntryRow* row = rows().front();
    EXPECT_EQ(row->relativeDate(), QStringLiteral("5 minutes ago"));
    // The first entry is now 3600 + 300 seconds old, 65 minutes, which reads "1 hour ago". Only
    // the clock changes, so the row has to notice by itself; the same row object is asked again.
    clock = kNow.addSecs(3600);
    EXPECT_TRUE(waitUntil([&] { return row->relativeDate() == QStringLiteral("1 hour ago"); }));
}

TEST_F(DictionaryTabTest, WithMotionTheFormAndTheDeleteButtonAnimateToTheSameEnd) {
    seed();
    // Turned on after seed(), so the filling of the list is still done without animation.
    motion.set(false);
    auto* form = child("addForm");
    click(child("addTerm"));
    EXPECT_TRUE(form->isVisible());
    // click() has already let a little time pass, so the form must need longer than that to reach
    // its full height.
    EXPECT_LT(form->maximumHeight(), form->sizeHint().height());  // still growing
    // The height limit drives the growth; at the end it is lifted altogether, so the form is no
    // longer held to the animated height.
    ASSERT_TRUE(waitUntil([&] { return form->maximumHeight() == QWIDGETSIZE_MAX; }));
    click(child("cancelAdd"));
    // The state changes at once while the form is still on screen. It is hidden only when the
    // closing has run, hence the wait that follows.
    EXPECT_FALSE(tab->showAddForm());
    ASSERT_TRUE(waitUntil([&] { return !form->isVisible(); }));
    // The limit is lifted after closing too, so that no leftover height holds the form back at its
    // next opening.
    EXPECT_EQ(form->maximumHeight(), QWIDGETSIZE_MAX);

    DictionaryEntryRow* row = rows().front();
    QTest::mouseMove(row, QPoint(40, row->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return row->isHovered(); }));
    EXPECT_TRUE(row->deleteButton()->isVisible());
    QTest::mouseMove(rows().at(1), QPoint(40, 10));
    ASSERT_TRUE(waitUntil([&] { return !row->isHovered(); }));
    // Waited for separately from the hover, because with motion the button may outlast it for a
    // moment.
    ASSERT_TRUE(waitUntil([&] { return !row->deleteButton()->isVisible(); }));
    // The four changes are the form opening, the form closing, the pointer entering the row and
    // the pointer leaving it.
    EXPECT_GE(motion.asked(), 4);  // asked at each change, not once
}
