// The formats tab and its editor driven with real clicks and keys on a private X display,
// over a formats file in a temporary folder, the debounced saves on a manual clock.
#include "FormatTabFixture.h"
#include "PrivateDisplay.h"

#include "format_assistant/FormatAssistantSheet.h"
#include "formats/FormatAssistantOpenRequest.h"
#include "llm/LLMJobRouter.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "platform/motion/ReduceMotion.h"
#include "session_window/SummaryLanguageExperimentalNote.h"
#include "settings_window/FormatActionButton.h"
#include "settings_window/FormatLanguageButton.h"
#include "settings_window/FormatListRow.h"
#include "settings_window/FormatNewButton.h"
#include "settings_window/FormatSavedMark.h"
#include "settings_window/FormatSymbolCell.h"
#include "settings_window/TextLinkButton.h"
#include "ui/BorderedTextField.h"
#include "ui/SecondaryButton.h"
#include "ui/PrimaryButton.h"
#include "ui/ThemeLabel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;
using namespace std::chrono_literals;

namespace {

// Reads one member of a built-in format through a pointer to member, so expected texts follow the
// catalogue instead of being copied here. An id that no built-in has gives an empty string.
QString catalogue(const QString& id, QString OutputFormat::*field) {
    for (const OutputFormat& f : OutputFormat::builtIns())
        if (f.id == id) return f.*field;
    return {};
}

// Compares the whole label, so "Duplicate" of a user format does not match "Duplicate & Customize"
// of a built-in. Gives nullptr when the selected format has no such button.
FormatActionButton* action(FormatManagerTab& tab, const QString& label) {
    for (FormatActionButton* b : tab.actionButtons())
        if (b->label() == label) return b;
    return nullptr;
}

// Keeps the order in which the tab hands out its buttons, so comparing the list checks order and
// completeness as well as the wording.
QStringList actionLabels(FormatManagerTab& tab) {
    QStringList labels;
    for (FormatActionButton* b : tab.actionButtons()) labels << b->label();
    return labels;
}

// A widget that does not exist and one that is hidden both count as not shown. Where a test needs
// to know that the pane dropped the widget altogether, it checks the pointer itself.
bool shown(QWidget* w) { return w && w->isVisible(); }

// One scripted step and what the library, the settings and the screen hold after it.
struct Expect {
    // An empty optional in this struct means "not checked in this step", while false or an empty
    // string is a value that must match. A step therefore names only what it is about.
    std::optional<QString> selected;
    // Must be set whenever subjectStored, storedPrompt or storedName is. It is separate from the
    // selection so that a step can look at a format that was just left, such as USER-1 after a
    // click on clean.
    QString subject;  // the format whose stored state is checked
    std::optional<bool> subjectStored;
    std::optional<QString> storedPrompt;
    std::optional<QString> storedName;
    std::optional<QString> screenPrompt;
    std::optional<QString> screenName;
    // Stands for both the tab's flag and the mark on screen, which have to agree.
    std::optional<bool> saved;
    std::optional<bool> emptyPromptLine;
    std::optional<bool> hint;
    // The stored dismissal, so its sense is the reverse of hint: true here means that the user has
    // put the hint away.
    std::optional<bool> hintSetting;
    std::optional<bool> assistant;
    std::optional<bool> confirmation;
    std::optional<bool> fileExists;
    // Runs last, for checks the fields above cannot express. It is skipped when an earlier check
    // in the step ended in a fatal failure, so it may rely on what those checks asserted.
    std::function<void(FormatTabFixture&)> more;
};

// The steps of a script share one fixture, so each begins with the text, focus, selection and
// clock the one before it left. An empty act only checks the present state.
struct Step {
    const char* what;
    std::function<void(FormatTabFixture&)> act;
    Expect expect;
};

// Checks the fields that are set, in a fixed order. A failed ASSERT leaves only this function,
// which is why the loop that calls it asks for fatal failures afterwards.
void check(FormatTabFixture& f, const Step& step) {
    SCOPED_TRACE(step.what);
    const Expect& e = step.expect;
    FormatManagerTab& tab = *f.tab;
    if (e.selected) {
        EXPECT_EQ(tab.selectedID(), *e.selected);
    }
    if (e.subjectStored) {
        EXPECT_EQ(f.stored(e.subject).has_value(), *e.subjectStored);
    }
    if (e.storedPrompt || e.storedName) {
        const std::optional<OutputFormat> stored = f.stored(e.subject);
        // Stops before the optional is dereferenced below when the subject is not stored.
        ASSERT_TRUE(stored) << e.subject.toStdString();
        if (e.storedPrompt) {
            EXPECT_EQ(stored->prompt, *e.storedPrompt);
        }
        if (e.storedName) {
            EXPECT_EQ(stored->name, *e.storedName);
        }
    }
    if (e.screenPrompt) {
        ASSERT_TRUE(tab.promptEditor());
        EXPECT_EQ(tab.promptEditor()->toPlainText(), *e.screenPrompt);
    }
    if (e.screenName) {
        ASSERT_TRUE(tab.nameField());
        EXPECT_EQ(tab.nameField()->text(), *e.screenName);
    }
    // The flag alone would not prove that the user sees the mark, nor the mark that the tab's
    // state is right.
    if (e.saved) {
        EXPECT_EQ(tab.showSavedFeedback(), *e.saved);
        EXPECT_EQ(shown(tab.savedMark()), *e.saved);
    }
    if (e.emptyPromptLine) {
        EXPECT_EQ(shown(tab.emptyPromptLine()), *e.emptyPromptLine);
    }
    if (e.hint) {
        EXPECT_EQ(shown(tab.hintRow()), *e.hint);
    }
    if (e.hintSetting) {
        EXPECT_EQ(f.settings->formatAssistantHintDismissed(), *e.hintSetting);
    }
    if (e.assistant) {
        EXPECT_EQ(shown(tab.assistantSheet()), *e.assistant);
    }
    if (e.confirmation) {
        EXPECT_EQ(tab.showDeleteConfirm(), *e.confirmation);
        EXPECT_EQ(shown(tab.deleteConfirmation()), *e.confirmation);
    }
    if (e.fileExists) {
        EXPECT_EQ(QFile::exists(f.formatsFile()), *e.fileExists);
    }
    if (e.more) e.more(f);
}

// The click puts the cursor wherever it lands in the text, so ctrl+End follows. Without it a typed
// "Z" could end up inside the prompt, and the expected "old text plus Z" would not hold.
void clickPrompt(FormatTabFixture& f) {
    f.click(f.tab->promptEditor());
    f.key(QStringLiteral("ctrl+End"));
}

// Sets up state that is shared by the whole process and so outlives a single test: the
// reduced-motion query and the pending request to open the assistant.
class FormatManagerTabTest : public ::testing::Test {
protected:
    void SetUp() override {
        MB_REQUIRE_PRIVATE_DISPLAY();
        ReduceMotion::setQuery([] { return true; });
        // The request is a shared object and the tab acts on it when it comes on screen. One left
        // over from another test would open the assistant over the tab and dismiss the hint.
        FormatAssistantOpenRequest::shared().setPending(false);
    }
    void TearDown() override { ReduceMotion::setQuery({}); }
};

}  // namespace

// One long script on a manual clock, where a save is due 500 ms after the last keystroke and the
// Saved mark goes 2000 ms after a write. The prompt of USER-1 grows from step to step: "abc", "",
// "  ", "  Z", "  ZD", "  ZDF", "  ZDFG", "  ZDFGH". A step put in or taken out changes what the
// later ones must expect.
TEST_F(FormatManagerTabTest, ScriptedEditsReachTheLibraryAsTheirRulesSay) {
    FormatTabFixture f;
    f.openTab();
    const QString cleanPrompt = catalogue(QStringLiteral("clean"), &OutputFormat::prompt);
    const QString cleanName = catalogue(QStringLiteral("clean"), &OutputFormat::name);
    // Builds a step action that clicks a row. It captures the bare pointer, so it must be given a
    // string literal, which lives as long as the program. Other steps call the result at once, as
    // in row("clean")(f).
    const auto row = [](const char* id) { return [id](FormatTabFixture& f) { f.click(f.tab->rowFor(QLatin1String(id))); }; };
    // Moves the manual clock and does nothing else. Pairs such as 499 ms then 1 ms, or 1999 ms
    // then 1 ms, pin a deadline from both sides.
    const auto wait = [](std::chrono::milliseconds ms) { return [ms](FormatTabFixture& f) { f.advance(ms); }; };

    const std::vector<Step> steps{
        {"a fresh tab selects the active format and writes nothing", {},
         {.selected = "clean", .screenPrompt = cleanPrompt, .screenName = cleanName, .saved = false, .hint = true,
          .fileExists = false}},
        {"Alt-click on + New… adds an empty format, last in Quick, without the assistant or the hint",
         [](FormatTabFixture& f) { f.click(f.tab->newFormatButton(), QStringLiteral("alt")); },
         {.selected = "USER-1", .subject = "USER-1", .storedPrompt = "", .storedName = "New Format",
          .screenPrompt = "", .screenName = "New Format", .emptyPromptLine = true, .hint = true, .hintSetting = false,
          .assistant = false,
          .more = [](FormatTabFixture& f) {
              // Needs no check of its own: the storedName expectation of this step has already
              // asserted that USER-1 is stored.
              const std::optional<OutputFormat> made = f.stored(QStringLiteral("USER-1"));
              EXPECT_EQ(made->symbolName, "star");
              EXPECT_EQ(made->engine, Format::clean);
              EXPECT_FALSE(made->isBuiltIn);
              const QList<FormatListRow*> quick = f.tab->rows(CaptureProfile::quick);
              // last() must not be called on an empty list.
              ASSERT_FALSE(quick.isEmpty());
              EXPECT_EQ(quick.last()->format().id, "USER-1");
              EXPECT_TRUE(quick.last()->isSelectedRow());
          }}},
        {"keystrokes under 0.5 s apart write nothing until 0.5 s after the last",
         [](FormatTabFixture& f) {
             // The keys fall at 0, 300 and 600 ms and the step ends at 1099 ms, 1 ms before the
             // save is due. If a key did not restart the wait, "ab" would already be written at
             // 500 ms.
             clickPrompt(f);
             f.type(QStringLiteral("a"));
             f.advance(300ms);
             f.type(QStringLiteral("b"));
             f.advance(300ms);
             f.type(QStringLiteral("c"));
             f.advance(499ms);
         },
         {.subject = "USER-1", .storedPrompt = "", .screenPrompt = "abc", .saved = false, .emptyPromptLine = false}},
        {"0.5 s after the last keystroke the prompt is written once and Saved shows", wait(1ms),
         {.subject = "USER-1", .storedPrompt = "abc", .saved = true}},
        {"Saved stays until 2 s after the write", wait(1999ms), {.saved = true}},
        {"and then goes", wait(1ms), {.saved = false}},
        {"clearing the prompt shows the empty-prompt line at once", [](FormatTabFixture& f) {
             // The focus is still in the prompt from the earlier click, so the keys go there. The
             // empty-prompt line follows the text on screen and does not wait for the save: the
             // library still holds "abc" at the end of this step.
             f.key(QStringLiteral("ctrl+a"));
             f.key(QStringLiteral("BackSpace"));
         },
         {.subject = "USER-1", .storedPrompt = "abc", .screenPrompt = "", .emptyPromptLine = true}},
        {"and writes the empty prompt after 0.5 s", wait(500ms), {.subject = "USER-1", .storedPrompt = ""}},
        {"a prompt of spaces counts as text", [](FormatTabFixture& f) {
             // Two spaces are stored as typed and do not count as an empty prompt. They stay at
             // the front of every later prompt of USER-1.
             f.type(QStringLiteral("  "));
             f.advance(500ms);
         },
         {.subject = "USER-1", .storedPrompt = "  ", .emptyPromptLine = false}},
        {"an edit back to the stored text cancels the save still waiting", [](FormatTabFixture& f) {
             // The text written 0 ms ago is changed, then restored at 200 ms, and the step ends at
             // 800 ms. The mark seen here is still that of the spaces. A needless write at 700 ms
             // would store the same text, so only the mark can betray it: it would last until 2700
             // ms, while the next step expects it gone at 2000 ms.
             f.type(QStringLiteral("x"));
             f.advance(200ms);
             f.key(QStringLiteral("BackSpace"));
             f.advance(600ms);
         },
         {.subject = "USER-1", .storedPrompt = "  ", .screenPrompt = "  ", .saved = true}},
        {"the mark of the last write still goes 2 s after it", wait(1200ms),
         {.subject = "USER-1", .storedPrompt = "  ", .saved = false,
          .more = [](FormatTabFixture& f) { EXPECT_FALSE(f.tab->promptSavePending()); }}},
        {"clearing the name writes nothing within 0.5 s", [](FormatTabFixture& f) {
             // Name and prompt are saved by the same 500 ms rule, but a write of the name brings
             // no Saved mark. The mark of the prompt is gone by now, so the next steps can tell.
             f.click(f.tab->nameField());
             f.key(QStringLiteral("ctrl+a"));
             f.key(QStringLiteral("BackSpace"));
             f.advance(499ms);
         },
         {.subject = "USER-1", .storedName = "New Format", .screenName = ""}},
        {"and an empty name after it", wait(1ms), {.subject = "USER-1", .storedName = "", .saved = false}},
        {"a typed name is written after the pause, without a saved mark", [](FormatTabFixture& f) {
             f.type(QStringLiteral("Memo"));
             f.advance(500ms);
         },
         {.subject = "USER-1", .storedName = "Memo", .saved = false,
          .more = [](FormatTabFixture& f) { EXPECT_EQ(f.tab->rowFor(QStringLiteral("USER-1"))->format().name, "Memo"); }}},
        {"switching rows within 0.5 s writes the edit to the format left", [row](FormatTabFixture& f) {
             // The row is left 200 ms after the key, so the move itself has to write the edit, and
             // to USER-1 and not to clean. The next step goes on to 700 ms, past the old deadline,
             // to show that the waiting save does not put "  Z" into clean.
             clickPrompt(f);
             f.type(QStringLiteral("Z"));
             f.advance(200ms);
             row("clean")(f);
         },
         {.selected = "clean", .subject = "USER-1", .storedPrompt = "  Z", .screenPrompt = cleanPrompt,
          .screenName = cleanName}},
        {"the save that wakes after the move writes nothing", wait(500ms),
         {.subject = "clean", .storedPrompt = cleanPrompt,
          .more = [](FormatTabFixture& f) { EXPECT_EQ(f.stored(QStringLiteral("USER-1"))->prompt, "  Z"); }}},
        {"an edit of a built-in is stored as its override", [](FormatTabFixture& f) {
             // The row click of two steps before selected clean, so this types at the end of a
             // built-in's prompt.
             clickPrompt(f);
             f.type(QStringLiteral("!"));
             f.advance(500ms);
         },
         {.subject = "clean", .storedPrompt = cleanPrompt + "!", .saved = true}},
        {"Reset to Default within 0.5 s of a keystroke drops it and shows the catalogue", [](FormatTabFixture& f) {
             // The cursor still stands after the "!". If the reset left the save of "?" waiting,
             // it would bring the override back 400 ms later; the next step waits 600 ms to rule
             // that out. The Saved mark of the "!" is only 100 ms old here, so the reset must also
             // take it away.
             f.type(QStringLiteral("?"));
             f.advance(100ms);
             f.click(action(*f.tab, QStringLiteral("Reset to Default")));
         },
         {.selected = "clean", .subject = "clean", .storedPrompt = cleanPrompt, .screenPrompt = cleanPrompt,
          .saved = false,
          .more = [](FormatTabFixture& f) { EXPECT_FALSE(f.library->overrides().contains(QStringLiteral("clean"))); }}},
        {"nothing is written after the reset", wait(600ms), {.subject = "clean", .storedPrompt = cleanPrompt}},
        {"duplicating while an edit waits copies the stored format and writes the edit to the original",
         [row](FormatTabFixture& f) {
             // The order inside the tab matters: the copy is made from the stored "  Z" first, and
             // the waiting "  ZD" is written to USER-1 as the selection moves to the copy. Writing
             // first would give the copy "  ZD" too.
             row("USER-1")(f);
             clickPrompt(f);
             f.type(QStringLiteral("D"));
             f.advance(100ms);
             f.click(action(*f.tab, QStringLiteral("Duplicate")));
         },
         {.selected = "COPY-2", .subject = "COPY-2", .storedPrompt = "  Z", .storedName = "Memo Copy",
          .screenPrompt = "  Z",
          .more = [](FormatTabFixture& f) { EXPECT_EQ(f.stored(QStringLiteral("USER-1"))->prompt, "  ZD"); }}},
        {"Delete asks first", [](FormatTabFixture& f) { f.click(action(*f.tab, QStringLiteral("Delete"))); },
         {.confirmation = true,
          .more = [](FormatTabFixture& f) {
              EXPECT_EQ(f.tab->deleteConfirmation()->windowTitle(), "Delete Format?");
              EXPECT_EQ(f.tab->deleteConfirmation()->text(), "Delete Format?");
          }}},
        {"Cancel leaves the format as it was",
         [](FormatTabFixture& f) {
             // The buttons are found by object name, so renaming them in the dialog breaks this
             // step and the next.
             f.click(f.tab->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("cancelDelete")));
         },
         {.selected = "COPY-2", .subject = "COPY-2", .subjectStored = true, .confirmation = false}},
        {"Delete confirmed selects the active format", [](FormatTabFixture& f) {
             // Cancel closed the first confirmation, so Delete has to be clicked again. Afterwards
             // the active format is selected, not USER-1 from which the copy was made.
             f.click(action(*f.tab, QStringLiteral("Delete")));
             f.click(f.tab->deleteConfirmation()->findChild<QPushButton*>(QStringLiteral("confirmDelete")));
         },
         {.selected = "clean", .subject = "COPY-2", .subjectStored = false, .confirmation = false,
          .more = [](FormatTabFixture& f) { EXPECT_EQ(f.tab->rowFor(QStringLiteral("COPY-2")), nullptr); }}},
        {"a prompt write that fails shows no Saved mark", [row](FormatTabFixture& f) {
             row("USER-1")(f);
             // A folder where the file goes: the write cannot replace it.
             ASSERT_TRUE(QFile::remove(f.formatsFile()));
             // The file is removed first because no folder can be made under its name while it
             // exists. mkpath then creates the folder at that path together with its child.
             ASSERT_TRUE(QDir().mkpath(f.formatsFile() + QStringLiteral("/blocked")));
             clickPrompt(f);
             f.type(QStringLiteral("F"));
             f.advance(500ms);
         },
         {.selected = "USER-1", .saved = false,
          .more = [](FormatTabFixture& f) {
              // The library keeps the edit although it could not be written, so nothing typed is
              // lost. This is asked of the library and not of the stored state, as the file is a
              // folder at this point.
              EXPECT_EQ(f.inLibrary(QStringLiteral("USER-1"))->prompt, "  ZDF");
              EXPECT_FALSE(f.library->lastPersistSucceeded());
          }}},
        {"the next write that succeeds shows it", [](FormatTabFixture& f) {
             // The path must be free again before the wait ends. The write caused by "G" also
             // carries the "F" that failed, so "  ZDFG" is stored.
             ASSERT_TRUE(QDir(f.formatsFile()).removeRecursively());
             f.type(QStringLiteral("G"));
             f.advance(500ms);
         },
         {.subject = "USER-1", .storedPrompt = "  ZDFG", .saved = true}},
        {"closing the window within 0.5 s of typing writes the edit at once", [](FormatTabFixture& f) {
             // Only 100 ms of the clock pass, so the write can come only from closing the window
             // and not from the 500 ms wait.
             f.type(QStringLiteral("H"));
             f.advance(100ms);
             f.closeTab();
         },
         {.subject = "USER-1", .storedPrompt = "  ZDFGH",
          .more = [](FormatTabFixture& f) {
              EXPECT_FALSE(f.tab->promptSavePending());
              EXPECT_FALSE(f.tab->nameSavePending());
          }}},
    };
    for (const Step& step : steps) {
        if (step.act) step.act(f);
        check(f, step);
        // Fatal failures inside an action or check() end only that function. The script stops here
        // because the later steps build on the state this one should have left.
        if (HasFatalFailure()) return;
    }
    // What the tab wrote survives a relaunch of the library (the tab goes with the old one).
    delete f.tab;
    f.tab = nullptr;
    f.relaunchLibrary();
    // The fresh library had no part in the edits, so prompt and name can come only from what was
    // written.
    EXPECT_EQ(f.inLibrary(QStringLiteral("USER-1"))->prompt, "  ZDFGH");
    EXPECT_EQ(f.inLibrary(QStringLiteral("USER-1"))->name, "Memo");
}

namespace {

// What the editor must show for one kind of format. An empty languageHeader means there must be no
// header at all; flag is compared only when languageLabel is set. The Raw line has no field, as it
// is expected exactly when prompt is false.
struct KindCase {
    const char* id;
    bool engineSection;
    std::optional<QString> languageHeader;
    std::optional<QString> languageLabel;
    bool flag;
    bool prompt;
    bool markerHint;
    bool warning;
    QStringList actions;
};

}  // namespace

// Clicks through one built-in of each kind and compares the sections of the pane. Engine choice is
// expected for none of them, as it belongs to the user's own formats; the next test covers it on a
// copy.
TEST_F(FormatManagerTabTest, TheEditorShowsTheSectionsOfTheKindOfFormat) {
    FormatTabFixture f;
    f.openTab();
    const QStringList builtIn{"Reset to Default", "Duplicate & Customize"};
    const std::vector<KindCase> cases{
        {"raw", false, std::nullopt, std::nullopt, false, false, false, false, builtIn},
        {"clean", false, std::nullopt, std::nullopt, false, true, false, false, builtIn},
        // No target yet: English, which is also the speech language here.
        {"translate", false, "Target Language", "English", true, true, false, true, builtIn},
        {"meeting", false, "Notes Language", "Same as recording", false, true, true, false, builtIn},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.id);
        f.click(f.tab->rowFor(QLatin1String(c.id)));
        FormatManagerTab& tab = *f.tab;
        ASSERT_EQ(tab.selectedID(), c.id);
        EXPECT_TRUE(shown(tab.nameField()));
        EXPECT_EQ(tab.symbolCells().size(), 15);
        EXPECT_EQ(shown(tab.enginePicker()), c.engineSection);
        // A missing header becomes an empty optional, so one comparison covers both its absence
        // and its wording.
        EXPECT_EQ(tab.languageHeader() ? std::optional(tab.languageHeader()->text()) : std::nullopt, c.languageHeader);
        if (c.languageLabel) {
            ASSERT_TRUE(tab.languageButton());
            EXPECT_EQ(tab.languageButton()->text(), *c.languageLabel);
            EXPECT_EQ(tab.languageButton()->flag().has_value(), c.flag);
        }
        EXPECT_EQ(shown(tab.promptEditor()), c.prompt);
        EXPECT_EQ(shown(tab.rawLine()), !c.prompt);
        EXPECT_EQ(shown(tab.markerHint()), c.markerHint);
        EXPECT_EQ(shown(tab.sameLanguageWarning()), c.warning);
        EXPECT_EQ(actionLabels(tab), c.actions);
    }
    // The Raw line names what happens instead of a prompt.
    f.click(f.tab->rowFor(QStringLiteral("raw")));
    EXPECT_EQ(f.tab->rawLine()->text(), "Raw has no prompt — the text is inserted as spoken.");
    EXPECT_EQ(action(*f.tab, QStringLiteral("Reset to Default"))->accessibleFacts().name, "Reset Format to Defaults");
    EXPECT_EQ(action(*f.tab, QStringLiteral("Duplicate & Customize"))->accessibleFacts().name,
              "Duplicate and Customize Format");
}

// Never moves the manual clock: these choices must be stored without the 500 ms wait that typed
// text has. The test goes from translate to meeting and then to a copy of raw, which it carries
// through all three engines.
TEST_F(FormatManagerTabTest, LanguageEngineAndSymbolChoicesAreWrittenAtOnce) {
    FormatTabFixture f;
    f.openTab();
    // A translation target other than the speech language removes the warning at once.
    f.click(f.tab->rowFor(QStringLiteral("translate")));
    // The warning must be there first, or its absence after the choice would prove nothing.
    ASSERT_TRUE(shown(f.tab->sameLanguageWarning()));
    f.click(f.tab->languageButton());
    {
        QMenu* menu = f.tab->languageButton()->menu();
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        EXPECT_EQ(menu->actions().size(), 38);
        for (QAction* a : menu->actions())
            if (a->data().toString() == QLatin1String("en")) {
                EXPECT_TRUE(a->isChecked());
            }
        // The entry is found by its full text, flag, space and name. The button shows the flag
        // apart from its text, so its text and accessible name are only "Deutsch" and "Target
        // language: Deutsch".
        f.clickMenuItem(menu, AppSettings::languageFlag(QStringLiteral("de")) + QStringLiteral(" Deutsch"));
    }
    EXPECT_EQ(f.stored(QStringLiteral("translate"))->outputLanguageOverride, std::optional<QString>("de"));
    EXPECT_FALSE(shown(f.tab->sameLanguageWarning()));
    EXPECT_EQ(f.tab->languageButton()->text(), "Deutsch");
    EXPECT_EQ(f.tab->languageButton()->accessibleFacts().name, "Target language: Deutsch");

    // A pinned notes language other than the speech language brings the experimental note;
    // "Same as recording" stores an explicit none.
    f.click(f.tab->rowFor(QStringLiteral("meeting")));
    // Asserts that the note exists, so the next line can only mean that it is hidden.
    ASSERT_TRUE(f.tab->experimentalNote());
    EXPECT_FALSE(shown(f.tab->experimentalNote()));
    f.click(f.tab->languageButton());
    f.clickMenuItem(f.tab->languageButton()->menu(), AppSettings::languageFlag(QStringLiteral("de")) + QStringLiteral(" Deutsch"));
    EXPECT_TRUE(shown(f.tab->experimentalNote()));
    EXPECT_EQ(f.tab->languageButton()->accessibleFacts().name, "Notes language: Deutsch");
    f.click(f.tab->languageButton());
    f.clickMenuItem(f.tab->languageButton()->menu(), QStringLiteral("Same as recording"));
    // The override is an optional inside an optional. An empty outer one means the user changed
    // nothing; a set outer one with an empty inner one means that "Same as recording" was chosen.
    // The raw override is read because only it keeps the two apart.
    const FormatLibrary::Override meeting = f.library->overrides().value(QStringLiteral("meeting"));
    ASSERT_TRUE(meeting.outputLanguageOverride.has_value());
    EXPECT_FALSE(meeting.outputLanguageOverride->has_value());
    EXPECT_EQ(f.tab->languageButton()->text(), "Same as recording");
    EXPECT_FALSE(shown(f.tab->experimentalNote()));

    // A copy of Raw keeps the verbatim engine: the picker shows no entry, the Raw line stays;
    // choosing an engine gives it a prompt.
    f.click(f.tab->rowFor(QStringLiteral("raw")));
    f.click(action(*f.tab, QStringLiteral("Duplicate & Customize")));
    // Taken from the selection, because duplicating selects the copy. The rest of the test follows
    // this id.
    const QString copy = f.tab->selectedID();
    ASSERT_NE(copy, "raw");
    ASSERT_TRUE(shown(f.tab->enginePicker()));
    // The verbatim engine is not among the entries, so no index fits it.
    EXPECT_EQ(f.tab->enginePicker()->currentIndex(), -1);
    EXPECT_EQ(f.tab->enginePicker()->width(), 280);
    EXPECT_EQ(f.tab->enginePicker()->accessibleName(), "Engine");
    EXPECT_EQ(f.tab->engineDescriptionLabel()->text(), "Quick capture: one LLM pass over the dictation.");
    EXPECT_TRUE(shown(f.tab->rawLine()));
    EXPECT_EQ(actionLabels(*f.tab), (QStringList{"Duplicate", "Delete"}));
    // Picks an engine with the real mouse: 0 is Clean, 1 Translate, 2 Session Notes. The item's
    // rectangle is relative to the list's viewport and xdotool wants screen coordinates, hence
    // mapToGlobal on the viewport.
    const auto chooseEngine = [&](int index) {
        f.click(f.tab->enginePicker());
        // The choice rebuilds the pane, and the picker with its list goes.
        QPointer<QAbstractItemView> view = f.tab->enginePicker()->view();
        ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
        // The popup takes no click within a double-click time of opening.
        settleFor(QApplication::doubleClickInterval() + 100);
        const QRect item = view->visualRect(view->model()->index(index, 0));
        ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(view->viewport()->mapToGlobal(item.center()).x()),
                             QString::number(view->viewport()->mapToGlobal(item.center()).y()), "click", "1"}));
        // The pane may already have deleted the list together with the picker. The QPointer is
        // null then, which counts as closed.
        ASSERT_TRUE(waitFor([&] { return !view || !view->isVisible(); }));
        settleFor(120);
    };
    chooseEngine(0);  // Clean
    EXPECT_EQ(f.stored(copy)->engine, Format::clean);
    EXPECT_TRUE(shown(f.tab->promptEditor()));
    // The line must be gone from the pane, not merely hidden.
    EXPECT_FALSE(f.tab->rawLine());

    // Translate with a target, then Session Notes: the language goes, the format moves to Session.
    chooseEngine(1);
    // A target is set first so that the change to Session Notes has something to clear.
    f.click(f.tab->languageButton());
    f.clickMenuItem(f.tab->languageButton()->menu(), AppSettings::languageFlag(QStringLiteral("fr")) + QStringLiteral(" Français"));
    EXPECT_EQ(f.stored(copy)->outputLanguageOverride, std::optional<QString>("fr"));
    chooseEngine(2);
    EXPECT_EQ(f.stored(copy)->engine, Format::meeting);
    EXPECT_EQ(f.stored(copy)->outputLanguageOverride, std::nullopt);
    EXPECT_EQ(f.tab->languageHeader()->text(), "Notes Language");
    EXPECT_EQ(f.tab->languageButton()->text(), "Same as recording");
    EXPECT_TRUE(shown(f.tab->markerHint()));
    // The format joins the end of the Session list, as a new one joins the end of Quick.
    EXPECT_EQ(f.tab->rows(CaptureProfile::session).last()->format().id, copy);
    EXPECT_EQ(f.tab->engineDescriptionLabel()->text(), "Session capture: map-reduce summary of a long recording.");

    // A symbol cell writes the symbol and becomes the selected cell.
    FormatSymbolCell* bolt = nullptr;
    for (FormatSymbolCell* cell : f.tab->symbolCells())
        if (cell->symbol() == QLatin1String("bolt")) bolt = cell;
    f.click(bolt);
    EXPECT_EQ(f.stored(copy)->symbolName, "bolt");
    int selected = 0;
    for (FormatSymbolCell* cell : f.tab->symbolCells()) selected += cell->isSelectedCell();
    // Exactly one, so the cell chosen before has lost its mark. The pointer to the clicked cell is
    // used again below, which relies on a symbol choice keeping the cells, unlike an engine
    // choice, which rebuilds the pane.
    EXPECT_EQ(selected, 1);
    EXPECT_TRUE(bolt->isSelectedCell());
    EXPECT_EQ(bolt->accessibleName(), "Lightning bolt");
}

// Covers both ways a request arrives, before the tab exists and while it is shown, and both ways
// the sheet ends. Cancel must leave the selection alone and saving must move it.
TEST_F(FormatManagerTabTest, TheAssistantOpensOnRequestAndItsOutcomeSetsTheSelection) {
    // A request made while the window was closed is taken when the tab comes on screen.
    FormatAssistantOpenRequest::shared().setPending(true);
    FormatTabFixture f;
    f.openTab();
    // The tab takes the request once; left pending, it would open the assistant again with the
    // next tab.
    EXPECT_FALSE(FormatAssistantOpenRequest::shared().isPending());
    ASSERT_TRUE(waitFor([&] { return shown(f.tab->assistantSheet()); }));
    // Opening by request counts as having found the assistant, just like a click on the button, so
    // the hint is dismissed here too.
    EXPECT_TRUE(f.settings->formatAssistantHintDismissed());
    EXPECT_FALSE(shown(f.tab->hintRow()));
    EXPECT_EQ(f.tab->selectedID(), "clean");

    // Cancel keeps the selection.
    f.click(f.tab->assistantSheet()->cancelButton());
    ASSERT_TRUE(waitFor([&] { return !f.tab->assistantSheet(); }));
    EXPECT_FALSE(f.tab->showAssistant());
    EXPECT_EQ(f.tab->selectedID(), "clean");

    // A request while the tab is shown opens the sheet at once; saving selects the new format.
    FormatAssistantOpenRequest::shared().setPending(true);
    // Checked without waiting: the tab on screen takes the request within setPending itself. Only
    // the sheet's appearance may need the event loop.
    EXPECT_FALSE(FormatAssistantOpenRequest::shared().isPending());
    ASSERT_TRUE(waitFor([&] { return shown(f.tab->assistantSheet()); }));
    FormatAssistantSheet* sheet = f.tab->assistantSheet();
    // Moves through the assistant by its state, so only the final save is a real click. The short
    // settling below lets the sheet catch up before the button is clicked.
    for (int i = 0; i < 5; ++i) sheet->state().goNext();
    settleFor(80);
    f.click(sheet->saveButton());
    ASSERT_TRUE(waitFor([&] { return !f.tab->assistantSheet(); }));
    // The id is not known beforehand, so it is read from the selection and then checked against
    // the library.
    const QString saved = f.tab->selectedID();
    EXPECT_NE(saved, "clean");
    ASSERT_TRUE(f.stored(saved));
    EXPECT_FALSE(f.stored(saved)->isBuiltIn);
    EXPECT_EQ(f.tab->nameField()->text(), f.stored(saved)->name);
}

// The button has two results: a plain click opens the assistant and dismisses the hint, the
// context menu makes an empty format and leaves both alone. The menu goes first because the
// dismissal cannot be undone within the test.
TEST_F(FormatManagerTabTest, NewFormatButtonOpensTheAssistantAndItsMenuMakesAnEmptyFormat) {
    FormatTabFixture f;
    f.openTab();
    FormatNewButton* create = f.tab->newFormatButton();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(create);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(QAccessible::Name), "Create New Format");
    EXPECT_EQ(a->text(QAccessible::Description), "Opens the format assistant");
    EXPECT_EQ(f.tab->findChild<QWidget*>(QStringLiteral("formatList"))->width(), FormatManagerTab::listWidth);

    // The context menu: an empty format, the hint untouched, no assistant.
    f.rightClick(create);
    f.clickMenuItem(create->contextMenu(), QStringLiteral("Create empty format"));
    EXPECT_EQ(f.tab->selectedID(), "USER-1");
    EXPECT_EQ(f.stored(QStringLiteral("USER-1"))->name, "New Format");
    EXPECT_TRUE(shown(f.tab->hintRow()));
    EXPECT_FALSE(f.tab->assistantSheet());

    // A plain click: the assistant, and the hint gone for good.
    f.click(create);
    ASSERT_TRUE(waitFor([&] { return shown(f.tab->assistantSheet()); }));
    EXPECT_FALSE(shown(f.tab->hintRow()));
    EXPECT_TRUE(f.settings->formatAssistantHintDismissed());
    f.click(f.tab->assistantSheet()->cancelButton());
    ASSERT_TRUE(waitFor([&] { return !f.tab->assistantSheet(); }));
    // Cancel goes back to the format that was selected, not to the active one, which is clean.
    EXPECT_EQ(f.tab->selectedID(), "USER-1");

    // The next tab does not show it again.
    delete f.tab;
    // Cleared before openTab makes a new tab. The fixture and its settings stay the same, so the
    // dismissal has to come from the settings.
    f.tab = nullptr;
    f.openTab();
    EXPECT_FALSE(shown(f.tab->hintRow()));
}

TEST_F(FormatManagerTabTest, GotItDismissesTheHintForGood) {
    FormatTabFixture f;
    f.openTab();
    ASSERT_TRUE(shown(f.tab->hintRow()));
    EXPECT_EQ(f.tab->gotItButton()->accessibleFacts().name, "Dismiss format assistant hint");
    f.click(f.tab->gotItButton());
    EXPECT_FALSE(shown(f.tab->hintRow()));
    EXPECT_TRUE(f.settings->formatAssistantHintDismissed());
}

// Without a router provider the tab must still open, with no engine for the generator and no
// try-out provider. With one, both must lead to the engine the router names as its base.
TEST_F(FormatManagerTabTest, TheAssistantGetsItsEnginesFromTheRouterProvider) {
    {
        // In a scope of its own, so that this tab and its fixture are gone before the second one
        // is built.
        FormatTabFixture f;
        f.openTab();
        EXPECT_EQ(f.tab->assistantGenerator().engineProvider(), nullptr);
        EXPECT_FALSE(f.tab->assistantTryOutEngineProvider());
    }
    auto engine = FakeLLMEngine::onDevice();
    FormatTabFixture f;
    f.openTab([engine] {
        LLMJobRouter router;
        router.base = [engine] { return engine; };
        return router;
    });
    EXPECT_EQ(f.tab->assistantGenerator().engineProvider(), engine);
    // Asserted because the provider is called on the next line.
    ASSERT_TRUE(f.tab->assistantTryOutEngineProvider());
    EXPECT_EQ(f.tab->assistantTryOutEngineProvider()(), engine);
}

// The format is deleted through the library, not with the tab's Delete button. The button's path
// selects the active format afterwards; a format that vanishes from elsewhere leaves nothing
// selected.
TEST_F(FormatManagerTabTest, ASelectionThatVanishesShowsThePlaceholderUntilARowIsClicked) {
    FormatTabFixture f;
    OutputFormat mine;
    mine.id = QStringLiteral("MINE");
    mine.name = QStringLiteral("Mine");
    mine.symbolName = QStringLiteral("star");
    mine.createdAt = QDateTime::currentDateTimeUtc();
    f.library->addUserFormat(mine);
    // The stored active id names no format: the library's fallback is selected.
    f.settings->setActiveFormatID(QStringLiteral("gone"));
    f.openTab();
    EXPECT_EQ(f.tab->selectedID(), "clean");
    f.click(f.tab->rowFor(QStringLiteral("MINE")));
    ASSERT_TRUE(shown(f.tab->detailPane()));
    f.library->deleteUserFormat(QStringLiteral("MINE"));
    settleFor(50);
    EXPECT_TRUE(shown(f.tab->placeholder()));
    EXPECT_EQ(f.tab->placeholder()->text(), "No Format Selected");
    // The pane is removed, not hidden behind the placeholder, so no editor is left for a format
    // that no longer exists.
    EXPECT_FALSE(f.tab->detailPane());
    f.click(f.tab->rowFor(QStringLiteral("email")));
    EXPECT_FALSE(shown(f.tab->placeholder()));
    EXPECT_TRUE(shown(f.tab->detailPane()));
}

// Leaves a name and a prompt edit waiting together, then deletes the tab. Both must be written by
// its destruction, since the clock has moved only 100 ms of the 500.
TEST_F(FormatManagerTabTest, LeavingTheTabWritesTheEditsStillWaiting) {
    FormatTabFixture f;
    f.openTab();
    const QString cleanPrompt = catalogue(QStringLiteral("clean"), &OutputFormat::prompt);
    f.click(f.tab->nameField());
    f.key(QStringLiteral("End"));
    f.type(QStringLiteral("N"));
    f.click(f.tab->promptEditor());
    f.key(QStringLiteral("ctrl+End"));
    f.type(QStringLiteral("X"));
    f.advance(std::chrono::milliseconds(100));
    // Makes sure the edit is still unsaved, so that the write checked below is due to the
    // deletion.
    ASSERT_TRUE(f.tab->promptSavePending());
    // The settings window drops the page when another tab is chosen.
    delete f.tab;
    f.tab = nullptr;
    EXPECT_EQ(f.stored(QStringLiteral("clean"))->prompt, cleanPrompt + "X");
    EXPECT_EQ(f.stored(QStringLiteral("clean"))->name, catalogue(QStringLiteral("clean"), &OutputFormat::name) + "N");
    // Moves past the old deadline. The clock outlives the tab, so a sleeper still on it would
    // belong to a save whose tab is gone.
    f.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(f.clock.sleeperCount(), 0);
}

// Asks for the accessible role and not the look of the titles, as a screen reader moves by
// headings. The active format, clean, is selected, so its sections are the ones expected.
TEST_F(FormatManagerTabTest, SectionTitlesAreHeadings) {
    FormatTabFixture f;
    f.openTab();
    QStringList headings;
    for (QWidget* w : f.tab->findChildren<QWidget*>()) {
        // Hidden widgets are left out, so a title counts only when its section is on screen.
        if (!w->isVisible()) continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        if (a && a->role() == QAccessible::Heading) headings << a->text(QAccessible::Name);
    }
    // Other headings may be present; only a missing one of these fails, and the message names it.
    for (const char* title : {"Quick", "Session", "Name", "Symbol", "Prompt"})
        EXPECT_TRUE(headings.contains(QLatin1String(title))) << title;
}
