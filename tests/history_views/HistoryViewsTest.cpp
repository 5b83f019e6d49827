// The timeline, its rows, the detail sheet and the conversion panel driven with clicks and
// keys on an X display, over stores on real files.
#include "platform/xsupport/X11TestSupport.h"

#include "formats/FormatLibrary.h"
#include "history/RecordingLibrary.h"
#include "history/ReprocessService.h"
#include "history_views/RecordingDetailView.h"
#include "history_views/RecordingFormatConversionPanel.h"
#include "history_views/RecordingRow.h"
#include "history_views/RecordingTimelineView.h"
#include "llm/LLMError.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "menubar/HistoryOpenRequest.h"
#include "notes/MeetingStore.h"
#include "platform/mail/MailLinkOpening.h"
#include "session_window/SessionResultBody.h"
#include "support/TestSupport.h"
#include "ui/SegmentedPicker.h"
#include "ui/UiTestSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unicode/locid.h>

using namespace mb;
using namespace mb::test;

namespace {

// Drives a shown timeline with simulated clicks and keys and reads the outcome from the widgets,
// the clipboard, the stores and their JSON files. The fixture wires two stores, a library, a
// reprocess service with a scripted engine and a recording mail opener; a test adds records, calls
// show(), acts, and then waits for a condition, since much of the work ends in later events.
// Records and the row clock share one fixed day in UTC, so order and relative dates don't depend
// on the machine. The last two tests call static functions on hand-built recordings and need
// neither fixture nor window.
QString u(const char* s) { return QString::fromUtf8(s); }

// Runs during static initialisation, before any test. It sets ICU's default locale so that date
// words such as "yesterday" come out in English whatever the machine's locale; SetUp stops a test
// if that failed.
const bool englishDates = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    return U_SUCCESS(status);
}();

// Pads the number to twelve digits, so idOf(2) ends in 000000000002. Tests use small numbers for
// stored records and 77 for one that no store holds.
QUuid idOf(int n) { return QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-%1}").arg(n, 12, 10, QLatin1Char('0'))); }
// All times fall on one day. The rows take at(12) as their present, and the seeded records lie
// before it, at 8, 9 and 10.
QDateTime at(int hour) { return QDateTime(QDate(2025, 3, 1), QTime(hour, 0), QTimeZone::utc()); }

// Makes an entry with the clean format; a test that needs another one overwrites appliedFormat,
// formatID and mode together, as the conversion test does.
TranscriptionHistory::Entry dictation(int n, int hour, QString text, QString raw) {
    TranscriptionHistory::Entry e;
    e.id = idOf(n);
    e.text = std::move(text);
    e.rawText = std::move(raw);
    e.timestamp = at(hour);
    e.language = u("en");
    e.mode = u("cleanup");
    e.appliedFormat = Format::clean;
    e.formatID = u("clean");
    return e;
}

// Leaves formatID unset although appliedFormat is meeting, which the session test relies on for
// the panel's unknown-format label.
Meeting session(int n, int hour) {
    Meeting m;
    m.id = idOf(n);
    m.timestamp = at(hour);
    m.durationSeconds = 3725;
    m.language = u("en");
    m.fullTranscript = u("Hi all, the budget is agreed.");
    // The "S1:" prefix is there to be replaced: with the mapping below, copied notes read "Ana:
    // agreed the budget."
    m.summary = u("S1: agreed the budget.");
    m.notes = {u("Budget agreed")};
    m.actionItems = {u("S1: send the plan")};
    // The second name holds "?", "=" and "&", characters with a meaning of their own in a mailto
    // link, so the mail test can tell whether names are encoded.
    m.attendees = {u("Ana"), u("Bo?cc=x@y&z")};
    m.format = Format::meeting;
    m.speakerSegments = QList<SpeakerSegment>{SpeakerSegment{u("S1"), 0, 2, u("Hi all, the budget is agreed.")}};
    m.speakerNameMapping = QMap<QString, QString>{{u("S1"), u("Ana")}};
    // Detected and expected language differ, so the session row has a warning to show as its
    // tooltip.
    m.detectedLanguage = u("de");
    m.expectedLanguage = u("en");
    return m;
}

// Takes the place of the mail program: it keeps each link it is given and answers with accept. The
// default, false, stands for a system that could not open the link, which leads to the clipboard
// fallback.
class RecordingOpener : public MailLinkOpening {
public:
    bool accept = false;
    QStringList links;
    QCoro::Task<bool> open(QString link) override {
        links.append(link);
        co_return accept;
    }
};

// The first record in the store's file, once its writes have landed.
template <class Store> QJsonObject firstRecord(Store& store) {
    // The stores write in the background, so without this wait the file could still hold the state
    // before the last change.
    store.waitForWrites();
    QFile f(store.fileURL());
    // A file that can't be opened gives an empty object, and so does an array without entries.
    // Tests use the latter to see that the last record has left the disk.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).array().first().toObject();
}

// Aims at the middle of the widget, so the widget must be shown and laid out before the call.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// Holds everything a timeline needs. Tests may add records before or after show(); the row helpers
// work only once show() has made the view.
class HistoryViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MB_REQUIRE_X11();
        ASSERT_TRUE(englishDates);
        HistoryOpenRequest::shared().setSessionID(std::nullopt);
        // The getter reads the engine member when it is called, so it returns the same object that
        // a test scripts.
        service.provider.getLLMEngine = [this] { return std::shared_ptr<LLMEngineProtocol>(engine); };
        service.library = &library;
        // mailOpener() returns a reference to a slot that outlives a single test, so it is set
        // here and emptied in TearDown.
        RecordingDetailView::mailOpener() = opener;
    }
    void TearDown() override {
        RecordingDetailView::mailOpener().reset();
        // A test may stop before show() was called, for example when an ASSERT in SetUp fails, so
        // the view can be null here.
        if (view) view->close();
    }
    // The hours rise with the ids and the list shows the newest first: row 0 is the session, row 1
    // "Buy milk", row 2 "Hello there."
    void fill() {
        history.add(dictation(1, 8, u("Hello there."), u("hello there")));
        history.add(dictation(2, 9, u("Buy milk"), u("buy milk")));
        meetings.addMeeting(session(3, 10), false);
    }
    void show(int w = 620, int h = 480) {
        // The callback records whether both stores were already empty when it ran. Had it been
        // called before the stores were cleared, the flag would stay false.
        view = std::make_unique<RecordingTimelineView>(library, &service, [this] { spillsDiscarded = history.entries().isEmpty() && meetings.meetings().isEmpty(); });
        // Pins the present to noon of the records' day; with the real clock the relative dates in
        // the rows would change from day to day.
        view->rowDelegate()->now = [] { return at(12); };
        view->resize(w, h);
        view->show();
        // Key events need an active window, so the view is activated before a test types into the
        // search field.
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle(50);
    }
    // The rectangle is in viewport coordinates, which is why clicks and menu events go to
    // list()->viewport() and not to the list itself.
    QRect rowRect(int row) const { return view->list()->visualRect(view->list()->model()->index(row, 0)); }
    void clickRow(int row) {
        QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(row).center());
    }
    // Sends the context menu event straight to the viewport, with the point in both local and
    // global coordinates, then waits for the menu. Returns null if none shows up in time, so
    // callers check the result before they use it.
    QMenu* openContextMenu(int row) {
        const QPoint p = rowRect(row).center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, p, view->list()->viewport()->mapToGlobal(p));
        QApplication::sendEvent(view->list()->viewport(), &e);
        QMenu* menu = nullptr;
        waitUntil([&] {
            // A menu closed earlier may still be a child of the view under the same name, so just
            // a visible one is taken.
            for (QMenu* m : view->findChildren<QMenu*>(u("recordingContextMenu")))
                if (m->isVisible()) menu = m;
            return menu != nullptr;
        });
        return menu;
    }
    // Clicks the item where the menu draws it, as a user would, instead of triggering the action.
    // The text must match exactly; the first match is taken, and no match counts as a test
    // failure.
    void trigger(QMenu* menu, const QString& text) {
        for (QAction* a : menu->actions())
            if (a->text() == text) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
        ADD_FAILURE() << "no menu item " << text.toStdString();
    }
    // Separators have no text of their own, so a dash stands for them and their place in the menu
    // can be compared too.
    QStringList menuTexts(QMenu* menu) {
        QStringList t;
        for (QAction* a : menu->actions()) t << (a->isSeparator() ? u("—") : a->text());
        return t;
    }

    // The order of these members matters. The folder comes first because the stores take their
    // paths from it, and the library refers to both stores. Members are destroyed in reverse, so
    // the view goes first, while all it uses is still alive.
    QTemporaryDir dir;
    TranscriptionHistory history{dir.filePath(u("history.json"))};
    MeetingStore meetings{dir.filePath(u("meetings.json"))};
    RecordingLibrary library{history, meetings};
    std::shared_ptr<FakeLLMEngine> engine = FakeLLMEngine::onDevice();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    ReprocessService service;
    bool spillsDiscarded = false;
    std::unique_ptr<RecordingTimelineView> view;
};

TEST_F(HistoryViewsTest, EmptyStatesFollowTheSearchTextAlone) {
    show();
    EXPECT_EQ(view->countLabel()->text(), "0 entries");
    // With nothing stored there is nothing to export or clear, so both buttons stay hidden until
    // the first record arrives.
    EXPECT_FALSE(view->exportCSVButton()->isVisible());
    EXPECT_FALSE(view->clearAllButton()->isVisible());
    EXPECT_EQ(view->emptyText()->text(), "No recordings yet");
    EXPECT_EQ(view->emptySymbol(), "clock");

    history.add(dictation(1, 8, u("Hello there."), u("hello there")));
    // The text has no singular form: one record reads "1 entries".
    EXPECT_EQ(view->countLabel()->text(), "1 entries");
    EXPECT_TRUE(view->exportCSVButton()->isVisible());
    EXPECT_TRUE(view->list()->isVisible());
    // Sessions with only dictations: still "No recordings yet".
    click(view->sourcePicker()->segment(2));
    // The words follow the search field alone. The library holds a dictation here, yet an empty
    // field gives "No recordings yet" and not "No results".
    EXPECT_EQ(view->emptyText()->text(), "No recordings yet");
    EXPECT_TRUE(view->exportCSVButton()->isVisible());
    // Spaces only: the clear button shows, nothing is filtered by them, the text says No results.
    view->searchField()->setFocus();
    QTest::keyClicks(view->searchField(), u("  "));
    EXPECT_TRUE(view->clearSearchButton()->isVisible());
    EXPECT_EQ(view->emptyText()->text(), "No results");
    EXPECT_EQ(view->emptySymbol(), "magnifyingglass");
    click(view->sourcePicker()->segment(0));
    // The two spaces are still in the field, yet the dictation shows once the source picker allows
    // it, so blanks don't filter.
    EXPECT_EQ(view->shownRecordings().size(), 1);
    QTest::keyClicks(view->searchField(), u("zebra"));
    EXPECT_TRUE(view->shownRecordings().isEmpty());
    // The label counts what is stored and not what is shown: the search hides the single record
    // and the count stays at 1.
    EXPECT_EQ(view->countLabel()->text(), "1 entries");
    click(view->clearSearchButton());
    EXPECT_EQ(view->searchField()->text(), "");
    EXPECT_FALSE(view->clearSearchButton()->isVisible());
}

TEST_F(HistoryViewsTest, RowsTellWhatTheyShow) {
    Recording r;
    // A formatted text of white space alone counts as empty, so the preview falls back to the raw
    // transcript, trimmed at both ends.
    r.formattedOutput = u(" \n ");
    r.rawTranscript = u("\n\nraw words\n");
    EXPECT_EQ(RecordingRow::previewText(r, 120), "raw words");
    // The limit is inclusive: 120 characters pass unchanged. The 121st, added below, cuts the text
    // back to 120 and puts an ellipsis after it.
    r.formattedOutput = QString(120, QLatin1Char('a'));
    EXPECT_EQ(RecordingRow::previewText(r, 120), r.formattedOutput);
    r.formattedOutput += u("é");
    EXPECT_EQ(RecordingRow::previewText(r, 120), QString(120, QLatin1Char('a')) + u("…"));
    // Fractions of a second are dropped, not rounded, so 59.9 stays below the full minute.
    EXPECT_EQ(RecordingRow::durationText(59.9), "0:59");
    EXPECT_EQ(RecordingRow::durationText(3600), "60:00");
    // Minutes don't turn into hours: 4515 is 75 times 60 plus 15.
    EXPECT_EQ(RecordingRow::durationText(4515), "75:15");
    EXPECT_EQ(RecordingRow::durationAccessibilityValue(125), "2 minutes, 5 seconds");
    // A seconds part of zero is left out; 125 seconds above leaves a rest of 5 and names it.
    EXPECT_EQ(RecordingRow::durationAccessibilityValue(120), "2 minutes");
    EXPECT_EQ(RecordingRow::durationAccessibilityValue(3725), "62 minutes, 5 seconds");
    r.source = Recording::Source::meeting;
    r.appliedFormat = Format::meeting;
    r.language = u("xx");
    r.timestamp = at(12).addDays(-1);
    // The spoken label cuts its preview at 60 characters, half the row's limit. The unknown
    // language code "xx" gives the globe sign, and the timestamp one day before the given present
    // gives "yesterday".
    EXPECT_EQ(RecordingRow::accessibilityLabel(r, at(12)),
              u("Session recording, Session Notes, \U0001F30D, yesterday: ") + QString(60, QLatin1Char('a')) + u("…"));

    fill();
    show();
    ASSERT_EQ(view->list()->model()->rowCount(), 3);
    // Newest first: the session, then the two dictations.
    EXPECT_TRUE(view->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().startsWith(u("Session recording")));
    EXPECT_FALSE(view->list()->model()->index(0, 0).data(Qt::ToolTipRole).toString().isEmpty());  // the language warning
    EXPECT_EQ(view->list()->model()->index(1, 0).data(Qt::AccessibleDescriptionRole).toString(), "Opens recording detail");
}

TEST_F(HistoryViewsTest, ContextMenuCopiesByFormatAndDeletesAtOnce) {
    fill();
    show();
    QMenu* menu = openContextMenu(0);
    ASSERT_TRUE(menu);
    // Only the session offers "Open Session"; the dictation's menu further down starts with
    // "Copy".
    EXPECT_EQ(menuTexts(menu), (QStringList{u("Open Session"), u("Copy"), u("—"), u("Delete")}));
    trigger(menu, u("Copy"));
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text().contains(u("Budget agreed")); }));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(u("Ana: agreed the budget.")));  // names applied

    menu = openContextMenu(1);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menuTexts(menu), (QStringList{u("Copy"), u("—"), u("Delete")}));
    // A dictation is copied as its formatted text alone, so the clipboard must equal "Buy milk"
    // exactly, where the session check looks for parts of a longer text.
    trigger(menu, u("Copy"));
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == u("Buy milk"); }));

    menu = openContextMenu(0);
    trigger(menu, u("Delete"));
    EXPECT_TRUE(waitUntil([&] { return meetings.meetings().isEmpty(); }));
    EXPECT_EQ(view->list()->model()->rowCount(), 2);
    // The deletion has to reach the file as well, not just the list in memory.
    EXPECT_TRUE(firstRecord(meetings).isEmpty());
    // With the session gone the rows have moved up: row 0 is "Buy milk" and row 1 "Hello there.",
    // so the entry with id 2 must be the one left.
    menu = openContextMenu(1);
    trigger(menu, u("Delete"));
    EXPECT_TRUE(waitUntil([&] { return history.entries().size() == 1; }));
    EXPECT_EQ(history.entries().first().id, idOf(2));
}

TEST_F(HistoryViewsTest, ClearAllAsksFirstThenEmptiesBothStoresAndTheSpills) {
    fill();
    show();
    // The words are the object names of the two buttons. Cancel comes first, so the second round
    // starts from untouched stores and the confirmation alone can be what empties them.
    for (const char* answer : {"cancelClearAll", "confirmClearAll"}) {
        click(view->clearAllButton());
        QMessageBox* box = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (box = view->findChild<QMessageBox*>(u("clearAllConfirmation"))) && box->isVisible(); }));
        EXPECT_EQ(box->text(), "Clear All History");
        EXPECT_EQ(box->informativeText(), "This will permanently delete all recordings.");
        click(box->findChild<QPushButton*>(QLatin1String(answer)));
        // Cancelling changes nothing that could be waited for, so the test gives a wrong deletion
        // some time to show before it looks.
        settle(50);
        if (QLatin1String(answer) == QLatin1String("cancelClearAll")) {
            EXPECT_EQ(library.recordings().size(), 3);
            EXPECT_FALSE(spillsDiscarded);
        }
    }
    EXPECT_TRUE(library.recordings().isEmpty());
    EXPECT_TRUE(spillsDiscarded);  // after both stores were empty
    EXPECT_EQ(view->emptyText()->text(), "No recordings yet");
}

TEST_F(HistoryViewsTest, ExportWritesTheShownListThroughTheDialog) {
    fill();
    show();
    // Leaves one of the three records in the list, so the file shows whether the export follows
    // the filter.
    QTest::keyClicks(view->searchField(), u("milk"));
    // Opens the dialog with the given button, checks the proposed file name, then either cancels
    // or types the target's name and saves. An ASSERT that fails inside ends this lambda and not
    // the test.
    const auto exportTo = [&](QPushButton* button, const QString& path, bool accept) {
        click(button);
        ASSERT_TRUE(waitUntil([&] { return view->exportDialog() && view->exportDialog()->isVisible(); }));
        QFileDialog* dialog = view->exportDialog();
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(button == view->exportCSVButton() ? u("recordings.csv")
                                                                                              : u("recordings.json")));
        if (!accept) {
            dialog->reject();
            settle(50);
            return;
        }
        // "fileNameEdit" and "buttonBox" are the object names inside Qt's own dialog, so this
        // works with that dialog and not with a native one of the desktop.
        auto* name = dialog->findChild<QLineEdit*>(u("fileNameEdit"));
        ASSERT_TRUE(name);
        dialog->setDirectory(QFileInfo(path).absolutePath());
        settle(100);
        // The field already holds the proposed name; selecting it lets the typed name replace it
        // instead of being added to it.
        name->selectAll();
        QTest::keyClicks(name, QFileInfo(path).fileName());
        // The name completer's list would take the next click for itself.
        if (name->completer() && name->completer()->popup()) name->completer()->popup()->hide();
        settle(50);
        // The overwrite question of a taken name is the dialog's own; this target is meant.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        auto* buttons = dialog->findChild<QDialogButtonBox*>(u("buttonBox"));
        ASSERT_TRUE(buttons);
        QPushButton* save = buttons->button(QDialogButtonBox::Save);
        // The dialog reads the folder in the background before it takes a name.
        ASSERT_TRUE(waitUntil([&] { return save->isEnabled(); }));
        settle(300);
        click(save);
        EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    };
    const QString csv = dir.filePath(u("out.csv"));
    exportTo(view->exportCSVButton(), csv, true);
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(f.readAll());
    // The CSV starts directly with its header, without a byte order mark.
    EXPECT_FALSE(written.startsWith(QChar(0xFEFF)));
    // Line breaks stand between the lines and not after the last, so two lines hold one of them.
    EXPECT_EQ(written.count(u("\r\n")), 1);  // the header and the one matching row
    EXPECT_TRUE(written.contains(u("Buy milk")));

    const QString cancelled = dir.filePath(u("never.json"));
    exportTo(view->exportJSONButton(), cancelled, false);
    // Cancelling the dialog must leave no file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(cancelled));

    // A folder where no file can be made, whatever the test's rights (sysfs; its top holds only
    // folders, so the dialog reads no file there): the user is told why.
    exportTo(view->exportJSONButton(), u("/sys/recordings.json"), true);
    EXPECT_FALSE(QFile::exists(u("/sys/recordings.json")));
    EXPECT_TRUE(view->exportErrorLabel()->isVisible());
    // Just the start is compared, since what follows the colon is the reason and depends on the
    // system.
    EXPECT_TRUE(view->exportErrorLabel()->text().startsWith(u("The export could not be written: ")));
}

TEST_F(HistoryViewsTest, AnOpenRequestIsHonouredClosedAndOpen) {
    fill();
    // Set while the view is not on screen: opened when it appears, then cleared.
    HistoryOpenRequest::shared().setSessionID(idOf(3));
    show();
    ASSERT_TRUE(waitUntil([&] { return view->detailView() && view->detailView()->isVisible(); }));
    EXPECT_EQ(view->detailView()->recording().id, idOf(3));
    EXPECT_FALSE(HistoryOpenRequest::shared().sessionID());
    click(view->detailView()->findChild<QToolButton*>(u("closeDetail")));
    ASSERT_TRUE(waitUntil([&] { return !view->detailView(); }));
    // Closing the sheet must also drop the selection, not just the window.
    EXPECT_FALSE(view->selectedRecording());

    // Set while shown, with a filter that hides the session: opened all the same.
    click(view->sourcePicker()->segment(1));
    HistoryOpenRequest::shared().setSessionID(idOf(3));
    ASSERT_TRUE(waitUntil([&] { return view->detailView() && view->detailView()->isVisible(); }));
    // The source picker still stands on the dictations, so the session was found in the library
    // and not among the rows on show.
    EXPECT_TRUE(view->detailView()->isSessionLayout());
    view->detailView()->reject();
    ASSERT_TRUE(waitUntil([&] { return !view->detailView(); }));

    // An id not in the library: cleared, nothing opens.
    HistoryOpenRequest::shared().setSessionID(idOf(77));
    // There is no sheet to wait for, so the events get a short time to run before the two checks.
    settle(50);
    EXPECT_FALSE(HistoryOpenRequest::shared().sessionID());
    EXPECT_FALSE(view->detailView());
}

TEST_F(HistoryViewsTest, DetailCopiesAndConversionUpdatesTheStoreOnDisk) {
    auto e = dictation(1, 8, u("hello there"), u("hello there"));
    // Format, id and mode are changed together to make an entry that was stored as spoken. Text
    // and raw text are equal, so the sheet has no formatted text to show.
    e.appliedFormat = Format::verbatim;
    e.formatID = u("raw");
    e.mode = u("raw");
    history.add(e);
    show();
    clickRow(0);
    ASSERT_TRUE(waitUntil([&] { return view->detailView() && view->detailView()->isVisible(); }));
    RecordingDetailView* detail = view->detailView();
    EXPECT_FALSE(detail->findChild<QLabel*>(u("formattedOutput")));  // the italic note instead
    click(detail->findChild<QToolButton*>(u("copyRaw")));
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text() == u("hello there"); }));

    RecordingFormatConversionPanel* panel = detail->conversionPanel();
    EXPECT_EQ(panel->selectedFormatID(), "raw");
    // Choosing the format the recording already has is a re-run, and the hint says so; after
    // another format is picked below, the hint names that one.
    EXPECT_EQ(panel->applyButton()->accessibleDescription(), "Re-runs the current format on the raw transcript");
    QComboBox* picker = panel->picker();
    // Items are found by the format id kept as their data, not by the label. findData gives -1
    // when there is no such item.
    const int clean = picker->findData(u("clean"));
    ASSERT_GE(clean, 0);
    picker->setCurrentIndex(clean);
    // Qt sends activated only when a user picks an item, not when code sets the index, so the test
    // emits it itself.
    Q_EMIT picker->activated(clean);
    EXPECT_EQ(panel->applyButton()->accessibleDescription(),
              u("Applies %1 format to the raw transcript").arg(picker->itemText(clean)));

    // The model is not ready: the reason under the picker, nothing stored.
    service.provider.ensureLocalModelReady = [](std::chrono::milliseconds) -> QCoro::Task<MeetingSummaryLLMReadiness> {
        co_return MeetingSummaryLLMReadiness::unavailable(u("No language model is installed."));
    };
    click(panel->applyButton());
    ASSERT_TRUE(waitUntil([&] { return panel->reprocessState().kind == ReprocessPhase::Case::failed; }));
    EXPECT_EQ(panel->errorLabel()->text(), "No language model is installed.");
    // A failed run must leave the record on disk as it was.
    EXPECT_EQ(firstRecord(history).value(u("text")).toString(), "hello there");

    // Ready now: the result goes to history.json and the sheet shows it.
    service.provider.ensureLocalModelReady = {};
    // With the readiness hook empty again the run gets as far as the engine, which gives the
    // scripted answer.
    engine->script({FakeLLMEngine::Step::answer(u("Hello there."))});
    click(panel->applyButton());
    ASSERT_TRUE(waitUntil([&] { return detail->recording().formattedOutput == u("Hello there."); }));
    settle(50);
    const QJsonObject stored = firstRecord(history);
    // Text, applied format and format id have to change together; an entry with the new text and
    // the old id would open with the wrong format selected.
    EXPECT_EQ(stored.value(u("text")).toString(), "Hello there.");
    EXPECT_EQ(stored.value(u("appliedFormat")).toString(), "clean");
    EXPECT_EQ(stored.value(u("formatID")).toString(), "clean");
    ASSERT_TRUE(detail->findChild<QLabel*>(u("formattedOutput")));
    EXPECT_EQ(detail->findChild<QLabel*>(u("formattedOutput"))->text(), "Hello there.");
    // From here on the panel is asked for through the sheet instead of the pointer taken before
    // the conversion, so the checks hold even if the sheet has built its contents anew.
    EXPECT_EQ(detail->conversionPanel()->reprocessState(), ReprocessPhase::idle());

    // A worse result is refused with its own message.
    engine->script({FakeLLMEngine::Step::fail(LLMError::fidelityRejected(u("drift")))});
    click(detail->conversionPanel()->applyButton());
    ASSERT_TRUE(waitUntil([&] { return detail->conversionPanel()->reprocessState().kind == ReprocessPhase::Case::failed; }));
    // The engine's own word "drift" isn't shown; the user gets a general sentence instead.
    EXPECT_EQ(detail->conversionPanel()->errorLabel()->text(), "The requested format could not be applied");
    // The text from the earlier successful run must survive the refused one.
    EXPECT_EQ(firstRecord(history).value(u("text")).toString(), "Hello there.");
}

TEST_F(HistoryViewsTest, SessionSheetCopiesNotesAndFallsBackToTheClipboardForMail) {
    meetings.addMeeting(session(3, 10), false);
    show();
    clickRow(0);
    ASSERT_TRUE(waitUntil([&] { return view->detailView() && view->detailView()->isVisible(); }));
    RecordingDetailView* detail = view->detailView();
    ASSERT_TRUE(detail->isSessionLayout());
    EXPECT_EQ(detail->width(), 640);
    EXPECT_TRUE(detail->sessionBody());
    EXPECT_EQ(detail->conversionPanel()->picker()->maximumWidth(), 210);
    EXPECT_TRUE(detail->conversionPanel()->unknownFormatLabel()->isVisible());  // no format id stored

    // Edited names reach the copy and the store, since the commit runs first.
    detail->setSpeakerNames({{u("S1"), u("  Ana   Lima ")}});
    // One click does two things: the edited names are committed first, then the notes are copied,
    // so the clipboard already has the new name.
    click(detail->findChild<QPushButton*>(u("copyNotes")));
    ASSERT_TRUE(waitUntil([] { return QApplication::clipboard()->text().contains(u("Ana Lima: agreed the budget.")); }));
    // Names are tidied on commit: blanks at the ends go and runs inside shrink to one, so "  Ana
    // Lima " is stored as "Ana Lima".
    EXPECT_EQ(meetings.meetings().first().speakerNameMapping, (QMap<QString, QString>{{u("S1"), u("Ana Lima")}}));

    opener->accept = false;
    bool finished = false;
    // Called when the mail attempt has ended, whether or not the link was opened. The flag is the
    // sign to wait for, and it must be set back to false before the second click.
    detail->onEmailFinished = [&] { finished = true; };
    click(detail->findChild<QPushButton*>(u("createEmail")));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(detail->mailFallbackShown());
    EXPECT_TRUE(detail->mailNotice()->isVisible());
    ASSERT_EQ(opener->links.size(), 1);
    // A name holding "?" or "&" adds no header to the address.
    const QString link = opener->links.first();
    // Takes what stands before the first "?", which is the address part of the link.
    const QString recipients = link.section(QLatin1Char('?'), 0, 0);
    EXPECT_TRUE(recipients.startsWith(u("mailto:")));
    // The one "?" left is the separator before the headers, so the one in the attendee's name must
    // have been encoded. The same goes for "&", which would otherwise begin a new header.
    EXPECT_EQ(link.count(QLatin1Char('?')), 1);
    EXPECT_FALSE(link.contains(u("&z")));
    EXPECT_TRUE(QApplication::clipboard()->text().contains(u("\n\n")));

    opener->accept = true;
    finished = false;
    click(detail->findChild<QPushButton*>(u("createEmail")));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // A mail that opens takes the notice of the earlier failure away again.
    EXPECT_FALSE(detail->mailNotice()->isVisible());
}

TEST(RecordingDetailNotices, InTheirOrder) {
    Recording r;
    r.detectedLanguage = u("de");
    r.expectedLanguage = u("en");
    r.transcriptIncomplete = true;
    r.partialCleanup = true;
    // The blanks at both ends must not reach the notice, which is compared further down without
    // them.
    r.failureReason = u("  Clean Up changed the wording — 1 of 3 sentences kept as spoken ");
    DegradationSignal d;
    d.audioSegmentsDropped = 1;
    d.degradedToRaw = true;
    // A reason made of blanks counts as none, so the last notice uses the standard sentence for a
    // raw fallback.
    d.failureReason = u("   ");
    const auto notices = RecordingDetailView::formattedNotices(r, d);
    // One notice each for the language, the incomplete transcript, the partial clean-up, the
    // unreadable audio and the raw fallback, in this order. In each pair the first part is the
    // text, while the second of the language notice starts with "Warning: ".
    ASSERT_EQ(notices.size(), 5);
    EXPECT_TRUE(notices[0].second.startsWith(u("Warning: ")));
    EXPECT_EQ(notices[1].first, SessionResultContent::transcriptIncompleteWarning().text);
    EXPECT_EQ(notices[2].first, u("Clean Up changed the wording — 1 of 3 sentences kept as spoken"));
    EXPECT_EQ(notices[3].first, u("Some audio could not be read from disk — transcript may be incomplete."));
    EXPECT_EQ(notices[4].first, u("The format could not be applied — the text below is the unprocessed transcript."));
    // With a raw fallback the partial notice goes.
    r.degradedToRaw = true;
    // Without a signal the audio and raw fallback notices are gone too, which leaves the language
    // and the incomplete transcript: five less three.
    EXPECT_EQ(RecordingDetailView::formattedNotices(r, std::nullopt).size(), 2);
}

TEST(RecordingConversionPanel, InitialFormat) {
    const QList<OutputFormat>& formats = FormatLibrary::shared().formats();
    Recording r;
    r.source = Recording::Source::meeting;
    r.appliedFormat = Format::meeting;
    // Without a stored format id the selection comes from the applied format. The last argument,
    // "clean", is not used as long as that works.
    EXPECT_EQ(RecordingFormatConversionPanel::initialFormatID(r, formats, u("clean")), "meeting");
    r.formatID = u("lecture");
    EXPECT_EQ(RecordingFormatConversionPanel::initialFormatID(r, formats, u("clean")), "meeting");
    r.appliedFormat = Format::clean;
    // An id that is no longer among the known formats must not be selected, or the picker would
    // have no item for it.
    r.formatID = u("deleted-user-format");
    EXPECT_EQ(RecordingFormatConversionPanel::initialFormatID(r, formats, u("clean")), "clean");
    // With no format selected the hint names none and asks for the selected format in general
    // words.
    EXPECT_EQ(RecordingFormatConversionPanel::applyHint(std::nullopt, Format::clean),
              "Apply selected format to the raw transcript");
}

}  // namespace
