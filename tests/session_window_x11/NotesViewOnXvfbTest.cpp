/*
 * Drives the notes view on a private X display with real pointer and key events and checks what it
 * reports to its owner. Owner builds the view with callbacks that write names, retries, actions
 * and toasts into lists; the tests click and type through its helpers and then wait for those
 * lists to change. Input arrives some time after it is sent, so a step that depends on it has to
 * wait first. Order matters too: typed speaker names are reported before the action or retry that
 * relies on them. The last test renders the view in both colour schemes and checks the pixels.
 */
#include "PrivateDisplay.h"

#include "platform/clipboard/SystemPasteboard.h"
#include "platform/motion/ReduceMotion.h"
#include "session_window/MeetingResultView.h"
#include "session_window/SessionResultBanners.h"
#include "session_window/SessionResultBody.h"
#include "session_window/SessionResultExport.h"
#include "session_window/SpeakerAssignmentView.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "ui/BorderedTextField.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"
#include "ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimeZone>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Two speakers give two name fields, 0 for S1 and 1 for S2. The labels occur in the summary, the
// notes, the action items and the speaker transcript, so a typed name can be followed into each of
// them.
SessionResultContent sample() {
    SessionResultContent c;
    c.summary = QStringLiteral("S1: We agreed on the launch date.\nS2: Budget stays as planned.");
    c.notes = {QStringLiteral("S1: Launch moves to May"), QStringLiteral("Marketing starts in April")};
    c.actionItems = {QStringLiteral("S2: Send the budget sheet by Friday")};
    c.keyTerms = {QStringLiteral("GA: general availability")};
    c.transcript = QStringLiteral("We agreed on the launch date. Budget stays as planned.");
    c.speakerAttributedTranscript =
        QStringLiteral("S1: We agreed on the launch date, which is the main thing today.\n"
                       "S2: Budget stays as planned, and I will send the sheet.");
    // Noon in the local zone, because the offered file name below contains this day.
    c.recordedAt = QDateTime(QDate(2025, 3, 7), QTime(12, 0), QTimeZone::systemTimeZone());
    c.durationSeconds = 754;
    c.madeOnThisMac = true;
    return c;
}

// The keys go to whatever holds the keyboard, so a field must have the focus before this is
// called. The delay is in milliseconds between keys.
void typeText(const QString& text) { xdotool({"type", "--delay", "20", text}); }
void pressKeys(const QString& keys) { xdotool({"key", keys}); }
// Clicks are made in screen coordinates, hence the mapping from the widget. The result is outdated
// as soon as the layout moves.
QPoint centreOf(const QWidget* w) { return w->mapToGlobal(w->rect().center()); }

template <class T> T* child(const QWidget* root, const QString& name) { return root->findChild<T*>(name); }

// The view as its owner builds it, with everything it reports.
struct Owner {
    QList<std::pair<MeetingResultAction, QString>> actions;
    QList<std::optional<QMap<QString, QString>>> names;
    QStringList events;  // order of names, retries and actions
    QStringList toasts;
    // Read inside the action callback, which shows what was on the clipboard at that moment and
    // not merely some time later.
    std::optional<QString> clipboardAtAction;
    std::shared_ptr<SessionWindowInput> input = std::make_shared<SessionWindowInput>();
    SystemPasteboard pasteboard;
    // Declared last and so destroyed first, while the lists, the shared input and the pasteboard
    // that it refers to still exist.
    std::unique_ptr<MeetingResultView> view;

    // The callbacks capture this object's address, so an Owner must stay where it was built. With
    // retry set to false the view gets no retry callback at all.
    explicit Owner(SessionResultContent content = sample(), bool retry = true) {
        MeetingResultView::Inputs in;
        in.content = std::move(content);
        if (retry) in.onRetry = [this] { events << QStringLiteral("retry"); };
        in.onAction = [this](MeetingResultAction a, const QString& attendees) {
            actions.append({a, attendees});
            events << meetingResultActionName(a);
            clipboardAtAction = pasteboard.string();
        };
        in.onSpeakerNames = [this](const std::optional<QMap<QString, QString>>& m) {
            names << m;
            events << QStringLiteral("names");
        };
        in.windowInput = input;
        in.pasteboard = &pasteboard;
        in.showToast = [this](const QString& t) { toasts << t; };
        view = std::make_unique<MeetingResultView>(std::move(in));
        view->resize(720, 600);
        view->move(20, 20);
        view->show();
        // Pointer and key events reach the view only once its window is really on the display, so
        // the constructor does not return before that.
        waitFor([&] { return view->isVisible() && view->windowHandle() && view->windowHandle()->isExposed(); });
        view->activateWindow();
        settleFor(150);
    }

    // Looked up anew on each call, so no pointer to a replaced field is kept. An index past the
    // end gives null.
    BorderedTextField* nameField(int i) const {
        const auto fields = view->body()->speakerView()->findChildren<BorderedTextField*>();
        return fields.value(i);
    }
    QLineEdit* attendees() const { return child<QLineEdit>(view.get(), QStringLiteral("attendeesField")); }
    // Types into the focused field and waits until the field holds the text and the view has
    // laid itself out again: on a busy display the keys can still be on their way when
    // xdotool returns, and a name that lands late rewraps the texts above the next field
    // after its place was taken for a click.
    bool type(QLineEdit* field, const QString& text) const {
        // The expected text is the old content plus the new, so the field needs the focus and its
        // cursor at the end.
        const QString expected = field->text() + text;
        typeText(text);
        if (!waitFor([&] { return field->text() == expected; })) return false;
        settleFor(50);
        return true;
    }
    // Scrolls the field into sight, clicks it and waits for the keyboard; on a miss, says what
    // the click met and where the field stands now.
    ::testing::AssertionResult focus(QWidget* w) const {
        view->body()->scrollArea()->ensureWidgetVisible(w);
        settleFor(50);
        // Taken after the scrolling has settled; a position read earlier would make the click land
        // beside the field.
        const QPoint at = centreOf(w);
        clickAt(at);
        if (waitFor([&] { return w->hasFocus(); })) return ::testing::AssertionSuccess();
        const auto name = [](const QWidget* x) {
            return x ? QStringLiteral("%1 \"%2\"").arg(QLatin1String(x->metaObject()->className()), x->objectName())
                     : QStringLiteral("nothing");
        };
        QStringList windows;
        // Another window over the field can swallow the click, so the message lists the visible
        // ones with their places.
        for (QWidget* t : QApplication::topLevelWidgets())
            if (t->isVisible()) windows << name(t) + QStringLiteral(" at %1,%2").arg(t->x()).arg(t->y());
        return ::testing::AssertionFailure()
               << "clicked " << at.x() << "," << at.y() << " on " << qPrintable(name(QApplication::widgetAt(at)))
               << "; the field's centre is now " << centreOf(w).x() << "," << centreOf(w).y() << "; the keyboard is in "
               << qPrintable(name(QApplication::focusWidget())) << "; windows shown: " << qPrintable(windows.join(u", "));
    }
    // Does not scroll, so the widget has to be in sight already.
    void click(const QString& name) const { clickAt(centreOf(child<QWidget>(view.get(), name))); }
    // Opens the Markdown menu and picks its item. The menu runs its own event loop while it
    // is open, so the item is clicked from a timer inside that loop.
    void chooseMarkdown(const QString& item) const {
        QMenu* menu = view->markdownMenuButton()->menu();
        bool picked = false;
        QTimer timer;
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // The timer goes on ticking while the menu closes; the flag makes sure that the item
            // is clicked only once.
            if (picked || !menu->isVisible()) return;
            picked = true;
            for (QAction* a : menu->actions())
                if (a->text() == item) clickAt(menu->mapToGlobal(menu->actionGeometry(a).center()));
        });
        timer.start();
        clickAt(centreOf(view->markdownMenuButton()));
        // The click above is only sent, and the menu opens during this wait. The locals captured
        // by the timer stay alive until it ends.
        waitFor([&] { return picked && !menu->isVisible(); });
    }
};

class NotesViewOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        MB_REQUIRE_PRIVATE_DISPLAY();
        UiKit::ensureInstalled();
        // Reduced motion keeps animations from shifting things between measuring a place and
        // clicking it.
        ReduceMotion::setQuery([] { return true; });
    }
    // The query is shared by the whole process, so it is reset for the tests that follow.
    void TearDown() override { ReduceMotion::setQuery({}); }
};

// Typing only changes the displayed text; Return in a name field stores the names and must not
// trigger the default button as well.
TEST_F(NotesViewOnXvfb, TypedNamesShowAtOnceAndReturnSavesThemInsteadOfCreatingTheEmail) {
    Owner o;
    BorderedTextField* field = o.nameField(0);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(o.focus(field));
    typeText(QStringLiteral("Ana"));
    ASSERT_TRUE(waitFor([&] { return o.view->body()->summaryLabel()->text().startsWith(QStringLiteral("Ana: We")); }));
    EXPECT_TRUE(o.names.isEmpty());  // shown before anything is stored
    EXPECT_TRUE(o.view->editingSpeakerNames());

    pressKeys(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return o.names.size() == 1; }));
    // Leaves time for an unwanted action to arrive before the list is checked for being empty.
    settleFor(150);
    EXPECT_TRUE(o.actions.isEmpty());
    EXPECT_EQ(o.names[0], (QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Ana")}}));

    // In the attendees field Return is Create Email, with the text exactly as typed.
    ASSERT_TRUE(o.focus(o.attendees()));
    // The flag follows the keyboard: it was true in the name field and drops as soon as the
    // attendees field takes over.
    EXPECT_FALSE(o.view->editingSpeakerNames());
    typeText(QStringLiteral("ana@example.org ;  Ben"));
    pressKeys(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return o.actions.size() == 1; }));
    EXPECT_EQ(o.actions[0].first, MeetingResultAction::createEmail);
    EXPECT_EQ(o.actions[0].second, QStringLiteral("ana@example.org ;  Ben"));
    EXPECT_EQ(o.names.size(), 1);  // nothing changed since the last commit
}

TEST_F(NotesViewOnXvfb, EscapeCancelsWithoutCommittingNames) {
    Owner o;
    ASSERT_TRUE(o.focus(o.nameField(1)));
    typeText(QStringLiteral("Ben"));
    pressKeys(QStringLiteral("Escape"));
    ASSERT_TRUE(waitFor([&] { return o.actions.size() == 1; }));
    EXPECT_EQ(o.actions[0].first, MeetingResultAction::cancel);
    // Ben was typed but never stored, and leaving through Escape must not store it on the way out.
    EXPECT_TRUE(o.names.isEmpty());
}

TEST_F(NotesViewOnXvfb, SaveCommitsOnceAndAClearedNameReportsNoMapping) {
    Owner o;
    ASSERT_TRUE(o.focus(o.nameField(0)));
    typeText(QStringLiteral("Ana"));
    pressKeys(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return o.names.size() == 1; }));
    ASSERT_TRUE(o.focus(o.nameField(0)));
    pressKeys(QStringLiteral("ctrl+a"));
    pressKeys(QStringLiteral("BackSpace"));
    // The keys arrive with a delay. Saving before the field is really empty would report the old
    // name again.
    ASSERT_TRUE(waitFor([&] { return o.nameField(0)->text().isEmpty(); }));
    o.click(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitFor([&] { return o.actions.size() == 1; }));
    // The first entry comes from Return; the save then reports the cleared name before its own
    // action, and only once.
    EXPECT_EQ(o.events, (QStringList{QStringLiteral("names"), QStringLiteral("names"), QStringLiteral("saveOnly")}));
    // With no name left, the report is an absent mapping and not an empty one.
    EXPECT_EQ(o.names[1], std::nullopt);
    EXPECT_TRUE(o.view->committedNames().isEmpty());
}

TEST_F(NotesViewOnXvfb, CopyPutsThePlainTextOnTheClipboardBeforeTheAction) {
    Owner o;
    ASSERT_TRUE(o.focus(o.nameField(1)));
    // Return is not pressed, so the copy button itself has to commit the name.
    typeText(QStringLiteral("Ben"));
    o.click(QStringLiteral("copyButton"));
    ASSERT_TRUE(waitFor([&] { return o.actions.size() == 1; }));
    // S1 has no name and keeps its label, while Ben replaces S2 in the summary and the action
    // items. Notes and action items have round bullets, key terms a dash, and the transcript is
    // left out.
    const QString expected = QStringLiteral(
        "Summary\nS1: We agreed on the launch date.\nBen: Budget stays as planned.\n\nNotes\n• S1: Launch moves to "
        "May\n• Marketing starts in April\n\nAction Items\n• Ben: Send the budget sheet by Friday\n\nKey Terms\n- GA: "
        "general availability");
    EXPECT_EQ(o.actions[0].first, MeetingResultAction::copyAll);
    EXPECT_EQ(o.clipboardAtAction, expected);
    // The owner must know the new name before it handles the copy.
    EXPECT_EQ(o.events.first(), QStringLiteral("names"));
    // Read back as another reader of the display's clipboard would.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

TEST_F(NotesViewOnXvfb, CopyAsMarkdownKeepsTheWindowOpen) {
    Owner o;
    ASSERT_TRUE(o.focus(o.attendees()));
    typeText(QStringLiteral("ana@example.org, Ben"));
    o.chooseMarkdown(QStringLiteral("Copy as Markdown"));
    // Compared with the view's own text, so this checks the way to the clipboard and not the
    // Markdown layout.
    ASSERT_TRUE(waitFor([&] { return QGuiApplication::clipboard()->text() == o.view->markdownText(); }));
    EXPECT_TRUE(o.view->markdownText().contains(QStringLiteral("ana@example.org")));
    // No action is reported, and actions are how the owner learns that the window is done.
    EXPECT_TRUE(o.actions.isEmpty());
    EXPECT_TRUE(o.view->isVisible());
}

// The save dialog as the user meets it: its title, the offered name, a typed name and Return.
QFileDialog* openSaveDialog(Owner& o) {
    o.chooseMarkdown(QStringLiteral("Save Markdown…"));
    QFileDialog* dialog = nullptr;
    waitFor([&] {
        // The dialog may be a child of the view or a window of its own, so both places are
        // searched. If none turns up in time the result is null, which callers have to check.
        dialog = o.view->findChild<QFileDialog*>();
        if (!dialog)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        return dialog && dialog->isVisible();
    });
    return dialog;
}

TEST_F(NotesViewOnXvfb, SaveMarkdownThroughTheDialogWritesTheFile) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The typed name has no folder in it, and the file is expected in the documents folder, so
    // that folder must exist.
    QDir().mkpath(docs);
    Owner o;
    QFileDialog* dialog = openSaveDialog(o);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Session Notes"));
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Markdown (*.md)")});
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("2025-03-07 Meeting.md"));
    // Keys sent before the name field has the keyboard would be lost or go to another widget.
    ASSERT_TRUE(waitFor([&] { return name->hasFocus(); }));
    pressKeys(QStringLiteral("ctrl+a"));
    typeText(QStringLiteral("Team notes"));
    pressKeys(QStringLiteral("Return"));
    // The name was typed without a suffix; the dialog adds .md.
    const QString path = docs + QStringLiteral("/Team notes.md");
    ASSERT_TRUE(waitFor([&] { return QFile::exists(path); }));
    EXPECT_EQ(readFile(path), o.view->markdownText().toUtf8());
    EXPECT_TRUE(o.actions.isEmpty());
    EXPECT_TRUE(o.toasts.isEmpty());
}

TEST_F(NotesViewOnXvfb, AFailedWriteIsLoggedAndShown) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QDir().mkpath(docs);
    // A regular file stands where the path needs a folder, so creating anything below it fails for
    // each user, whatever their rights.
    ASSERT_TRUE(writeFile(docs + QStringLiteral("/blocker"), "a regular file"));
    LogCapture log;
    Owner o;
    // The dialog may be deleted when it closes; the guarded pointer then becomes null, which the
    // wait after Escape relies on.
    QPointer<QFileDialog> dialog = openSaveDialog(o);
    ASSERT_NE(dialog, nullptr);
    // A location the dialog accepts but no file can be written to.
    dialog->selectFile(docs + QStringLiteral("/blocker/notes.md"));
    settleFor(100);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(waitFor([&] { return name->hasFocus(); }));
    pressKeys(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return !o.toasts.isEmpty(); }));
    EXPECT_EQ(o.toasts, QStringList{QStringLiteral("Could not save the Markdown file.")});
    EXPECT_TRUE(log.contains(QStringLiteral("Markdown export failed to write the chosen file")));
    EXPECT_EQ(log.entries(QStringLiteral("general")).size() >= 1, true);

    // Cancel writes nothing and shows nothing.
    o.toasts.clear();
    dialog = openSaveDialog(o);
    ASSERT_NE(dialog, nullptr);
    pressKeys(QStringLiteral("Escape"));
    ASSERT_TRUE(waitFor([&] { return !dialog || !dialog->isVisible(); }));
    // Gives a late message time to appear, since the next checks expect that nothing happens.
    settleFor(100);
    EXPECT_TRUE(o.toasts.isEmpty());
    EXPECT_FALSE(QFile::exists(docs + QStringLiteral("/2025-03-07 Meeting.md")));
}

TEST_F(NotesViewOnXvfb, ReapplyCommitsThenRetriesAndKeepLivesWhileShown) {
    Owner o;
    // The view fills in this function while it is shown, which lets the window ask for unsaved
    // input.
    ASSERT_TRUE(bool(o.input->keep));
    ASSERT_TRUE(o.focus(o.nameField(0)));
    ASSERT_TRUE(o.type(o.nameField(0), QStringLiteral("Ana")));
    ASSERT_TRUE(o.focus(o.attendees()));
    ASSERT_TRUE(o.type(o.attendees(), QStringLiteral("x@y.z")));
    ASSERT_TRUE(waitFor([&] { return o.view->attendeesText() == QStringLiteral("x@y.z"); }));
    o.view->setReapplyRequests(1);
    // Checked without waiting: the names and then the retry are reported within the call, so the
    // retry already works with the new names.
    EXPECT_EQ(o.events, (QStringList{QStringLiteral("names"), QStringLiteral("retry")}));
    o.view->setReapplyRequests(1);  // unchanged: nothing
    EXPECT_EQ(o.events.size(), 2);

    ASSERT_TRUE(o.focus(o.nameField(1)));
    ASSERT_TRUE(o.type(o.nameField(1), QStringLiteral("Ben")));
    // Returns the attendees text as typed and, as a side effect, commits the name still being
    // edited.
    EXPECT_EQ(o.input->keep(), QStringLiteral("x@y.z"));
    EXPECT_EQ(o.names.size(), 2);  // keep commits the new name
    o.view->hide();
    // Hiding takes the function away again, so nobody can call into a view that is no longer in
    // use.
    EXPECT_FALSE(bool(o.input->keep));
}

TEST_F(NotesViewOnXvfb, TryAgainButtonsAndJumpBar) {
    SessionResultContent c = sample();
    c.degradedToRaw = true;
    c.degradedReduce = true;
    c.reduceGapCause = ReduceGapCause::recapOnly();
    c.diarizationOutcome = DiarizationOutcome::failed();
    Owner o(c);
    const auto buttons = o.view->findChildren<QAbstractButton*>(QStringLiteral("tryAgain"));
    // Two of the banners raised by this content offer a retry, and both must lead to the same
    // callback.
    ASSERT_EQ(buttons.size(), 2);
    for (auto* b : buttons) {
        // Each button is brought into sight and given time to settle, because its position is read
        // right after that.
        o.view->body()->scrollArea()->ensureWidgetVisible(b);
        settleFor(50);
        clickAt(centreOf(b));
    }
    ASSERT_TRUE(waitFor([&] { return o.events.count(QStringLiteral("retry")) == 2; }));

    QWidget* bar = o.view->body()->jumpBar();
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    QAbstractButton* transcript = nullptr;
    for (auto* b : bar->findChildren<QAbstractButton*>()) {
        titles << b->text();
        if (b->text() == QStringLiteral("Transcript with Speakers")) transcript = b;
    }
    // With raw text the first entry takes the title for a transcript that was not summarised. The
    // order of the buttons is part of the check.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Transcript (not summarized)"), QStringLiteral("Action Items"),
                                   QStringLiteral("Speakers"), QStringLiteral("Transcript with Speakers")}));
    ASSERT_NE(transcript, nullptr);
    clickAt(centreOf(transcript));
    QScrollArea* scroll = o.view->body()->scrollArea();
    QWidget* section = o.view->body()->sectionWidget(SessionResultSection::transcript);
    ASSERT_TRUE(waitFor([&] {
        const int top = section->mapTo(scroll->widget(), QPoint()).y();
        // A section near the end may be too short to reach the top of the view; the scroll bar
        // then stops at its maximum. The smaller of the two values is therefore the right target.
        return scroll->verticalScrollBar()->value() == std::min(top, scroll->verticalScrollBar()->maximum());
    }));
    // Without this the check above could pass with no scrolling at all, if the target were 0.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);
}

TEST_F(NotesViewOnXvfb, RendersLightAndDark) {
    const QString dir = mb::test::buildPath(u"/ui-renders");
    QDir().mkpath(dir);
    // Sets the fields behind the banners all at once, including pairs that would rarely meet in
    // practice, to test their order and colours in one picture.
    SessionResultContent every = sample();
    every.cloudProcessingLabel = QStringLiteral("Text cleanup via OpenAI");
    every.cloudAttemptLabel = QStringLiteral("Sent to Anthropic — result not used");
    every.detectedLanguage = QStringLiteral("de");
    every.expectedLanguage = QStringLiteral("en");
    every.transcriptIncomplete = true;
    every.degradedToRaw = true;
    every.audioSegmentsDropped = 1;
    every.droppedChunks = 2;
    every.degradedReduce = true;
    every.reduceGapCause = ReduceGapCause::recapOnly();
    every.diarizationOutcome = DiarizationOutcome::skipped(DiarizationSkipReason::insufficientMemory);
    const QPalette light = QApplication::palette();
    const QPalette dark = darkPalette();
    // Two schemes with two contents each make four pictures. The palette is set before the view is
    // built, so the view starts out in the right colours.
    for (const auto& [scheme, palette] : {std::pair{"light", light}, std::pair{"dark", dark}}) {
        QApplication::setPalette(palette);
        settleFor(50);
        for (const auto& [name, content] : {std::pair{"notes-view", sample()}, std::pair{"banners", every}}) {
            Owner o(content);
            // The banners need more height than the plain notes for all rows to be painted.
            o.view->resize(720, name == std::string("banners") ? 1400 : 900);
            o.view->setMaximumHeight(1400);
            // The view at rest: the pointer left where it is would hover a button of it.
            settleFor(150);
            // The far corner of the screen; the check below makes sure that the view does not
            // reach it.
            const QPoint away = o.view->screen()->geometry().bottomRight();
            ASSERT_FALSE(o.view->frameGeometry().contains(away));
            ASSERT_TRUE(xdotool({"mousemove", QString::number(away.x()), QString::number(away.y())}));
            settleFor(50);
            SCOPED_TRACE(std::string(name) + " " + scheme);
            const QImage img = o.view->grab().toImage();
            const QString file = dir + QStringLiteral("/session-%1-%2.png").arg(QLatin1String(name), QLatin1String(scheme));
            const QStringList faults = saveAndCheck(o.view.get(), img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            // Every banner of the content, in order, each on its tint (the plain one on none)
            // with its symbol in the banner's colour.
            const QColor page = ThemeTokens::background().in(o.view.get());
            // Starts below 0 so that a first row at the very top still counts as lower than the
            // one before.
            int lastTop = -1;
            // The rows come from the same function and content as the view's banners, and their
            // numbers form the object names looked up below.
            for (const SessionResultBanners::Row& row : SessionResultBanners::rows(content, true)) {
                SCOPED_TRACE(row.number);
                const auto* shown = o.view->findChild<QWidget*>(QStringLiteral("bannerRow%1").arg(row.number));
                ASSERT_TRUE(shown && shown->isVisibleTo(o.view.get()));
                const int top = shown->mapTo(o.view.get(), QPoint()).y();
                EXPECT_GT(top, lastTop);
                lastTop = top;
                // The tint is the banner's colour at a tenth of its strength over the page colour,
                // which gives the solid colour to expect in the picture.
                const QColor tint = row.plain ? page : composite(row.color.withOpacity(0.1).in(o.view.get()), page);
                EXPECT_TRUE(sameColor(paintedFill(o.view.get(), img, shown), tint, 3))
                    << paintedFill(o.view.get(), img, shown).name().toStdString() << " for " << tint.name().toStdString();
                // The symbol uses the colour at full strength. Its tolerance is wider than that of
                // the flat fill, because small shapes have blended edges.
                EXPECT_TRUE(drawsColor(o.view.get(), img, shown, row.color.in(o.view.get()), 6));
            }
        }
    }
    // The palette belongs to the whole application, so the original one is put back for later
    // tests.
    QApplication::setPalette(light);
}

}  // namespace
