/*
 * Drives a shown format assistant sheet with simulated clicks and keys, then compares its widgets
 * with the state behind them. A fixture supplies the library, a manual clock and two fake engines,
 * one that refines the prompt and one for the trial run. A test scripts an engine before the
 * action that reaches it, opens the sheet, and moves the clock 400 ms to let a refinement start.
 * Events must be processed after each action before its outcome can be checked, which the helpers
 * do. One test also saves pictures of the steps in both colour schemes.
 */
#include "formats/FormatLibraryHarness.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"

#include "format_assistant/FormatAssistantAdaptiveGrid.h"
#include "format_assistant/FormatAssistantAudienceStep.h"
#include "format_assistant/FormatAssistantChip.h"
#include "format_assistant/FormatAssistantChipRow.h"
#include "format_assistant/FormatAssistantExampleStep.h"
#include "format_assistant/FormatAssistantIconTile.h"
#include "format_assistant/FormatAssistantLengthStep.h"
#include "format_assistant/FormatAssistantNamingStep.h"
#include "format_assistant/FormatAssistantPurposeStep.h"
#include "format_assistant/FormatAssistantShapeStep.h"
#include "format_assistant/FormatAssistantSheet.h"
#include "formats/FormatPromptComposer.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "ui/BorderedTextField.h"
#include "ui/CompactButton.h"
#include "ui/CustomToggle.h"
#include "ui/PrimaryButton.h"
#include "ui/SecondaryButton.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace std::chrono_literals;
using Step = FakeLLMEngine::Step;

// Nine words long, so it passes the refinement check, which accepts 8 to 240 words.
const QString refinedText = QStringLiteral("Turn the dictation into a tidy note for yourself.");

// Handlers may post further events, so several passes let follow-up work run before the test
// looks. The number is fixed and no condition is awaited, so a longer chain of events would need
// more passes.
void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}
// The widget must not be null and must be visible. A failed visibility check ends this helper
// alone; the calling test goes on to its next line.
void click(QWidget* w) {
    ASSERT_TRUE(w->isVisible()) << w->metaObject()->className();
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    settle();
}

// A shown sheet over a migrated library, a manual clock and scripted engines.
struct SheetFixture {
    test::LibraryHarness harness;
    ManualAsyncClock manual;
    std::shared_ptr<FakeLLMEngine> refiner = FakeLLMEngine::onDevice();
    std::shared_ptr<FakeLLMEngine> tryEngine = FakeLLMEngine::onDevice();
    // Read each time the generator asks for an engine, so a test may switch it after open(). When
    // false the generator gets null and keeps the template.
    bool withRefiner = true;
    QList<OutputFormat> saved;
    int cancels = 0;
    // Declared last so that it is destroyed first: its callbacks point into this fixture and it
    // refers to the library above.
    std::unique_ptr<FormatAssistantSheet> sheet;

    SheetFixture() { harness.startMigrated(); }

    FormatAssistantSheet& open() {
        sheet = std::make_unique<FormatAssistantSheet>(
            *harness.library, FormatAssistantGenerator{[this] { return withRefiner ? refiner : nullptr; }},
            [this]() -> FormatAssistantSheetState::EnginePtr { return tryEngine; },
            [this](const OutputFormat& f) { saved << f; }, [this] { ++cancels; });
        // Both replacements come before show(), because the first show starts the pause, which
        // must already run on the manual clock.
        sheet->state().clock = manual.clock();
        sheet->state().now = [] { return test::libraryNow(); };
        sheet->show();
        settle();
        return *sheet;
    }
    // Settles after moving the time, so work released by an expired pause has run when the caller
    // checks.
    void advance(std::chrono::milliseconds by) {
        manual.advance(by);
        settle();
    }
    QString badge() const { return sheet->badgeText()->text(); }
};

// While the pause runs, the sheet already shows the template composed from default answers. At 400
// ms the scripted reply replaces it and the badge names the engine.
TEST(FormatAssistantSheet, FirstShowRefinesAfterThePause) {
    SheetFixture f;
    f.refiner->script({Step::answer(refinedText)});
    FormatAssistantSheet& s = f.open();
    EXPECT_EQ(s.size(), QSize(520, 560));
    EXPECT_EQ(f.badge(), QStringLiteral("Refining\u2026"));
    EXPECT_TRUE(s.refiningIndicator()->isVisible());
    EXPECT_EQ(s.promptText()->text(), FormatPromptComposer::composeRewritePrompt({}));
    EXPECT_EQ(s.state().nameDraft(), QStringLiteral("My note"));
    EXPECT_EQ(s.state().symbolDraft(), QStringLiteral("doc.text"));
    EXPECT_EQ(s.stepCounter()->text(), QStringLiteral("1 / 6"));
    EXPECT_EQ(s.stepTitleLabel()->text(), QStringLiteral("What is it for?"));
    f.advance(400ms);
    EXPECT_EQ(f.badge(), QStringLiteral("Refined with on-device model"));
    EXPECT_EQ(s.promptText()->text(), refinedText);
    EXPECT_FALSE(s.cancelRefineButton()->isVisible());
}

// Follows the restart of the pause. Typing at 0 ms would let it end at 400, but the chip click at
// 200 ms moves the end to 600. The badge therefore still says refining at 599 ms and changes to
// the template at 600.
TEST(FormatAssistantSheet, ChipClicksChangeAnswersAndDebounce) {
    SheetFixture f;
    f.withRefiner = false;
    FormatAssistantSheet& s = f.open();
    click(s.purposeStep()->purposeRow()->chip(6));  // Custom…
    EXPECT_EQ(s.state().answers().purpose, FormatPurpose::custom);
    EXPECT_TRUE(s.purposeStep()->customField()->isVisible());
    QTest::keyClicks(s.purposeStep()->customField(), QStringLiteral("Haiku"));
    settle();
    EXPECT_EQ(s.state().nameDraft(), QStringLiteral("Haiku"));
    f.advance(200ms);
    click(s.purposeStep()->purposeRow()->chip(0));  // E-mail, 0.2 s later
    EXPECT_FALSE(s.purposeStep()->customField()->isVisible());
    // Choosing another purpose hides the field but keeps its text in the answers.
    EXPECT_EQ(s.state().answers().customPurpose, QStringLiteral("Haiku"));
    click(s.purposeStep()->purposeRow()->chip(0));  // the selected chip again: no change
    EXPECT_TRUE(s.purposeStep()->purposeRow()->chip(0)->isSelected());
    EXPECT_EQ(f.badge(), QStringLiteral("Refining\u2026"));
    f.advance(399ms);
    EXPECT_EQ(f.badge(), QStringLiteral("Refining\u2026"));
    f.advance(1ms);
    EXPECT_EQ(f.badge(), QStringLiteral("Template"));
    EXPECT_EQ(s.state().symbolDraft(), QStringLiteral("envelope"));
}

TEST(FormatAssistantSheet, StepsWithButtonsAndKeys) {
    SheetFixture f;
    FormatAssistantSheet& s = f.open();
    EXPECT_FALSE(s.backButton()->isEnabled());
    // Return on the sheet itself works like Next.
    QTest::keyClick(&s, Qt::Key_Return);
    settle();
    EXPECT_EQ(s.state().step(), 2);
    click(s.audienceStep()->audienceRow()->chip(1));
    click(s.audienceStep()->toneRow()->chip(3));
    EXPECT_EQ(s.state().answers().audience, FormatAudience::customer);
    EXPECT_EQ(s.state().answers().tone, FormatTone::formal);
    click(s.nextButton());
    click(s.shapeStep()->shapeRow()->chip(1));
    EXPECT_EQ(s.state().answers().shape, FormatShape::bullets);
    click(s.nextButton());
    click(s.lengthStep()->segment(0));
    EXPECT_EQ(s.state().answers().length, FormatLength::shorter);
    EXPECT_EQ(s.lengthStep()->accessibleName(), QStringLiteral("Length"));
    click(s.backButton());
    EXPECT_EQ(s.state().step(), 3);
    click(s.nextButton());
    click(s.nextButton());
    EXPECT_EQ(s.stepTitleLabel()->text(), QStringLiteral("An example \u2014 optional"));
    EXPECT_FALSE(s.exampleStep()->content()->isVisible());
    click(s.exampleStep()->disclosure());
    EXPECT_TRUE(s.exampleStep()->content()->isVisible());
    s.exampleStep()->spokenEditor()->setFocus();
    QTest::keyClicks(s.exampleStep()->spokenEditor(), QStringLiteral("um hi"));
    QTest::keyClick(s.exampleStep()->spokenEditor(), Qt::Key_Return);  // a line break, not Next
    settle();
    EXPECT_EQ(s.state().step(), 5);
    EXPECT_EQ(s.state().answers().exampleSpoken, QStringLiteral("um hi\n"));
    // Leaves the editor first, because Return adds a line break there; on the sheet it moves on
    // from step 5 to 6.
    s.setFocus();
    QTest::keyClick(&s, Qt::Key_Return);
    settle();
    EXPECT_EQ(s.state().step(), 6);
    EXPECT_FALSE(s.nextButton()->isVisible());
    EXPECT_TRUE(s.saveButton()->isVisible());
    EXPECT_EQ(s.namingStep()->nameField()->text(), QStringLiteral("My note"));

    // A blank name disables Save, and Return does nothing then.
    s.namingStep()->nameField()->selectAll();
    QTest::keyClicks(s.namingStep()->nameField(), QStringLiteral("   "));
    settle();
    EXPECT_FALSE(s.saveButton()->isEnabled());
    QTest::keyClick(s.namingStep()->nameField(), Qt::Key_Return);
    settle();
    EXPECT_TRUE(f.saved.isEmpty());

    click(s.namingStep()->tile(QStringLiteral("star")));
    EXPECT_TRUE(s.namingStep()->tile(QStringLiteral("star"))->isHighlighted());
    EXPECT_FALSE(s.namingStep()->tile(QStringLiteral("envelope"))->isHighlighted());
    // Typed after the three blanks still in the field and ended by two more. The saved name has
    // neither, so both ends are trimmed.
    QTest::keyClicks(s.namingStep()->nameField(), QStringLiteral("Quote mail  "));
    QTest::keyClick(s.namingStep()->nameField(), Qt::Key_Return);
    settle();
    ASSERT_EQ(f.saved.size(), 1);
    EXPECT_EQ(f.saved.front().name, QStringLiteral("Quote mail"));
    EXPECT_EQ(f.saved.front().symbolName, QStringLiteral("star"));
    EXPECT_EQ(f.saved.front().engine, Format::clean);
    // Restarting loads the library anew, so an equal format shows that saving reached storage and
    // not just the callback.
    f.harness.restart();
    EXPECT_EQ(f.harness.format(f.saved.front().id), f.saved.front());
}

TEST(FormatAssistantSheet, EscapeCancelsAndEndsTheTasks) {
    SheetFixture f;
    f.refiner->script({Step::hangUntilCancelled()});
    f.tryEngine->script({Step::hangUntilCancelled()});
    FormatAssistantSheet& s = f.open();
    // Carries the refiner past its pause into the hanging request. Otherwise Escape would end only
    // the pause, and the refiner's cancelled count would stay at 0.
    f.advance(400ms);
    click(s.tryButton());
    EXPECT_TRUE(s.cancelRunButton()->isVisible());
    QTest::keyClick(&s, Qt::Key_Escape);
    settle();
    EXPECT_EQ(f.cancels, 1);
    EXPECT_EQ(f.refiner->cancelledCount(), 1);
    EXPECT_EQ(f.tryEngine->cancelledCount(), 1);
}

TEST(FormatAssistantSheet, CustomizeAndTryIt) {
    SheetFixture f;
    f.withRefiner = false;
    FormatAssistantSheet& s = f.open();
    click(s.customizeToggle());
    EXPECT_TRUE(s.promptEditor()->isVisible());
    EXPECT_EQ(s.promptEditor()->toPlainText(), s.state().result().prompt);
    s.promptEditor()->selectAll();
    // With an empty prompt there is nothing to try, so the button stays off until text is typed.
    QTest::keyClick(s.promptEditor(), Qt::Key_Delete);
    settle();
    EXPECT_FALSE(s.tryButton()->isEnabled());
    QTest::keyClicks(s.promptEditor(), QStringLiteral("Be brief."));
    settle();
    f.tryEngine->script({Step::answer(QStringLiteral(" Delivery by month end. "))});
    click(s.tryButton());
    // The trial run sends the hand-edited text as its prompt, not the generated one.
    EXPECT_EQ(f.tryEngine->requests().back().prompt, QStringLiteral("Be brief."));
    EXPECT_TRUE(s.tryOutputBox()->isVisible());
    EXPECT_EQ(s.tryOutputLabel()->text(), QStringLiteral("Delivery by month end."));
    click(s.customizeToggle());
    EXPECT_FALSE(s.promptEditor()->isVisible());
    // Switching on again copies the generated prompt afresh, so the hand edit is gone. The clock
    // has not moved, so that prompt is still the template for default answers.
    click(s.customizeToggle());
    EXPECT_EQ(s.promptEditor()->toPlainText(), FormatPromptComposer::composeRewritePrompt({}));
}

TEST(FormatAssistantSheet, GridsFallBackToFewerColumns) {
    // A count of n columns takes n minimum widths plus n - 1 gaps. In 488, four columns of 96 need
    // 408 and fit, while five need 512 and do not. In 200, two need exactly 200, which still fits.
    // A width of 50 is too small for one column but gives 1. With a minimum of 34, eleven need 454
    // and twelve would need 496.
    EXPECT_EQ(FormatAssistantAdaptiveGrid::columnsFor(488, 96, 8), 4);
    EXPECT_EQ(FormatAssistantAdaptiveGrid::columnsFor(200, 96, 8), 2);
    EXPECT_EQ(FormatAssistantAdaptiveGrid::columnsFor(50, 96, 8), 1);
    EXPECT_EQ(FormatAssistantAdaptiveGrid::columnsFor(488, 34, 8), 11);
}

// Renders every step and the preview states into build/ui-renders, light and dark, and checks
// each picture.
TEST(FormatAssistantSheet, RendersEachStepInBothSchemes) {
    test::ScopedReduceMotion motion(true);
    const QString dir = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(dir));
    struct Scheme {
        const char* name;
        QPalette palette;
    };
    for (const Scheme& scheme : {Scheme{"light", test::lightPalette()}, Scheme{"dark", test::darkPalette()}}) {
        // Set before the sheet is created so that it is built in this scheme, and declared before
        // the fixture so that the palette outlasts the sheet.
        test::ScopedAppPalette palette(scheme.palette);
        SheetFixture f;
        auto release = std::make_shared<AsyncEvent>();
        // The clock only starts this request; its answer waits for release->set(), which leaves
        // time to picture the refining state.
        f.refiner->script({Step::waitForRelease(release, refinedText)});
        FormatAssistantSheet& s = f.open();
        // Each picture: the shared checks, the step it is at, and its title and the prompt
        // (while one shows) drawn in their colours.
        const auto save = [&](const QString& name, int step) {
            SCOPED_TRACE(name.toStdString());
            settle();
            const QImage img = test::renderAtTwice(&s);
            const QString file = dir + QStringLiteral("/format-assistant-%1-%2.png").arg(name, QLatin1String(scheme.name));
            const QStringList faults = test::saveAndCheck(&s, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            EXPECT_EQ(s.stepCounter()->text(), QStringLiteral("%1 / 6").arg(step));
            // A hidden label has no pixels to find, so it is skipped.
            for (const QLabel* label : {s.stepTitleLabel(), s.promptText()})
                if (label->isVisibleTo(&s))
                    EXPECT_TRUE(test::drawsColor(&s, img, label, label->palette().color(label->foregroundRole())))
                        << label->text().toStdString();
        };
        save(QStringLiteral("step1-refining"), 1);
        EXPECT_TRUE(s.refiningIndicator()->isVisible());
        f.advance(400ms);
        release->set();
        settle();
        save(QStringLiteral("step1-refined"), 1);
        EXPECT_EQ(s.promptText()->text(), refinedText);
        f.tryEngine->script({Step::answer(QStringLiteral("We promised delivery by the end of the month at the same price; "
                                                         "the revised quote goes out tomorrow, a call follows on Friday."))});
        // The click helper settles, so the trial output is in place before the sheet moves to step
        // 2 for the picture.
        click(s.tryButton());
        click(s.nextButton());
        save(QStringLiteral("step2-try-output"), 2);
        EXPECT_TRUE(s.tryOutputBox()->isVisible());
        // From here a refinement gets no engine and ends in the template, so the refiner needs no
        // further script.
        f.withRefiner = false;
        click(s.nextButton());
        f.advance(400ms);
        save(QStringLiteral("step3"), 3);
        click(s.nextButton());
        save(QStringLiteral("step4"), 4);
        click(s.nextButton());
        click(s.exampleStep()->disclosure());
        save(QStringLiteral("step5"), 5);
        click(s.nextButton());
        save(QStringLiteral("step6"), 6);
        // Five steps back lead from 6 to 1, where the custom chip is visible again, as click()
        // requires.
        click(s.backButton());
        click(s.backButton());
        click(s.backButton());
        click(s.backButton());
        click(s.backButton());
        click(s.purposeStep()->purposeRow()->chip(6));
        // The chip changed the answers and so began a new pause, which must end before the picture
        // can show the template badge.
        f.advance(400ms);
        save(QStringLiteral("step1-custom-template"), 1);
        EXPECT_TRUE(s.purposeStep()->customField()->isVisible());
    }
}

}  // namespace
}  // namespace mb
