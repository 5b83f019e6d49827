// The onboarding's flow and its step dots, and the Welcome step's language tiles.
#include "OnboardingTestSupport.h"

#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingSetupStep.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWelcomeStep.h"
#include "onboarding/OnboardingWidgets.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Joins the test settings and models to a real OnboardingControllerStart whose start action does
// nothing. The second function captures this, so the object must not be moved, and world stands
// before start because start reads from it.
struct FlowWorld {
    OnboardingWorld world;
    std::shared_ptr<OnboardingControllerStart> start = std::make_shared<OnboardingControllerStart>(
        []() -> QCoro::Task<void> { co_return; },
        [this] { return OnboardingControllerStart::readLiveModelState(world.settings, *world.models); });
    int completions = 0;
};

// Keeps the order of the rows, so the comparisons check the order shown to the user too.
QStringList codes(const QList<SpeechLanguage>& rows) {
    QStringList out;
    for (const SpeechLanguage& l : rows) out << l.code;
    return out;
}

// Looks at the tiles the step holds at the moment. A stored language that still waits behind "Show
// all" is therefore not reported.
QStringList selectedTiles(const OnboardingWelcomeStep& step) {
    QStringList out;
    for (const LanguageTile* t : step.tiles())
        if (t->isSelected()) out << t->language().code;
    return out;
}

}  // namespace

// Walks the whole flow, once with reduced motion and once animated, and compares step, dots and
// accessible texts before each advance(). The last row repeats Ready because advance() has no
// effect there.
TEST(OnboardingFlow, ForwardOnlyWithDotsThatSayWhereTheUserIs) {
    for (bool reduceMotion : {true, false}) {
        SCOPED_TRACE(reduceMotion ? "reduce motion" : "animated");
        // Set before the view is built, so the view runs under it from the start.
        ScopedReduceMotion motion(reduceMotion);
        FlowWorld w;
        OnboardingView view(w.world.settings, *w.world.models, w.world.status, w.start, [&] { ++w.completions; });
        view.show();
        EXPECT_EQ(view.reducesMotion(), reduceMotion);
        const struct {
            OnboardingStep step;
            const char* label;
            const char* value;
        } expected[] = {{OnboardingStep::welcome, "Step 1 of 3", "Welcome"},
                        {OnboardingStep::setup, "Step 2 of 3", "Setup"},
                        {OnboardingStep::ready, "Step 3 of 3", "Ready"},
                        {OnboardingStep::ready, "Step 3 of 3", "Ready"}};
        for (const auto& e : expected) {
            EXPECT_EQ(view.currentScreen().step, e.step);
            const AccessibleFacts f = view.indicator()->accessibleFacts();
            EXPECT_EQ(f.name, QString::fromLatin1(e.label));
            EXPECT_EQ(f.value, QString::fromLatin1(e.value));
            // Exactly one dot is larger: on Setup the diameters are 6, 8 and 6.
            for (const OnboardingScreen& s : OnboardingView::flow())
                EXPECT_EQ(view.indicator()->dotDiameter(s), s == view.currentScreen() ? 8 : 6);
            view.advance();  // on the last step, nothing
            // The animated run needs time for the transition to end and the old step to be removed
            // before the next row, and the counts after the loop, are read.
            spinEvents(reduceMotion ? 0 : 300);
        }
        EXPECT_EQ(w.completions, 0) << "only Get Started or the close button ends it";
        EXPECT_EQ(view.findChildren<OnboardingWelcomeStep*>().size(), 0) << "the old steps are gone";
        EXPECT_EQ(view.findChildren<OnboardingSetupStep*>().size(), 0);
    }
    // Raw values 0 to 2 are the steps. A number on either side gives no value instead of an enum
    // that names no step.
    EXPECT_EQ(onboardingStepFromRaw(2), OnboardingStep::ready);
    EXPECT_EQ(onboardingStepFromRaw(3), std::nullopt);
    EXPECT_EQ(onboardingStepFromRaw(-1), std::nullopt);
}

// Reduced motion matters here: the next step is looked up directly after the click, with no events
// processed in between.
TEST(OnboardingFlow, TheContinueAndNextButtonsMoveOn) {
    ScopedReduceMotion motion(true);
    FlowWorld w;
    OnboardingView view(w.world.settings, *w.world.models, w.world.status, w.start, [] {});
    view.show();
    auto* welcome = view.findChild<OnboardingWelcomeStep*>();
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->continueButton()->hint(), QStringLiteral("Proceed to setup step"));
    welcome->continueButton()->click();
    auto* setup = view.findChild<OnboardingSetupStep*>();
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->accessibleFacts().name, QStringLiteral("Step 2 of 3: Setup"));
    EXPECT_EQ(setup->nextButton()->hint(), QStringLiteral("Proceed to final step"));
    setup->nextButton()->click();
    EXPECT_EQ(view.currentScreen().step, OnboardingStep::ready);
}

// Pins both lists with their order: 10 featured and 28 others make the 38 that the button
// announces.
TEST(OnboardingWelcome, TenTilesFirstTheOthersBehindShowAll) {
    EXPECT_EQ(codes(OnboardingWelcomeStep::featuredLanguages()),
              (QStringList{"en", "de", "fr", "es", "it", "pt", "ja", "ko", "zh", "nl"}));
    EXPECT_EQ(codes(OnboardingWelcomeStep::otherLanguages()),
              (QStringList{"ar", "hi", "id", "pl", "ru", "th", "tr", "vi", "bg", "hr", "cs", "da", "et", "fa",
                           "fi", "el", "he", "hu", "lv", "lt", "ms", "no", "ro", "sk", "sl", "sv", "uk", "ur"}));

    struct Row {
        const char* stored;
        QStringList selectedBefore;
        QStringList selectedAfterExpanding;
    };
    // "ja" is among the first ten and selected from the start. "sv" shows its selection after
    // expanding. "xx" is no listed code, and "de-DE" is not shortened to "de", so neither selects
    // a tile.
    const Row rows[] = {{"ja", {"ja"}, {"ja"}}, {"sv", {}, {"sv"}}, {"xx", {}, {}}, {"de-DE", {}, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.stored);
        FlowWorld w;
        w.world.settings.setInputLanguage(QString::fromLatin1(r.stored));
        int continued = 0;
        OnboardingWelcomeStep step(w.world.settings, [&] { ++continued; });
        EXPECT_EQ(step.tiles().size(), 10);
        ASSERT_NE(step.showAllButton(), nullptr);
        EXPECT_EQ(step.showAllButton()->text(), QStringLiteral("Show all 38 languages"));
        EXPECT_EQ(selectedTiles(step), r.selectedBefore);
        step.showAllButton()->click();
        EXPECT_TRUE(step.showsAllLanguages());
        EXPECT_EQ(step.showAllButton(), nullptr) << "no way to collapse";
        EXPECT_EQ(step.tiles().size(), 38);
        EXPECT_EQ(selectedTiles(step), r.selectedAfterExpanding);
        // Continue works without a selected tile as well, as the rows "xx" and "de-DE" show.
        step.continueButton()->click();
        EXPECT_EQ(continued, 1);
    }
}

TEST(OnboardingWelcome, AChoiceIsStoredAtOnceAndTheSameTileChangesNothing) {
    FlowWorld w;
    w.world.settings.setInputLanguage(QStringLiteral("en"));
    OnboardingWelcomeStep step(w.world.settings, [] {});
    // Connected after the language was set to "en", so that change is not counted.
    QSignalSpy changed(&w.world.settings, &AppSettings::inputLanguageChanged);
    // Index 6 follows from the featured order, counted from 0; the assertion catches a changed
    // order before the wrong tile is clicked.
    LanguageTile* japanese = step.tiles().at(6);
    ASSERT_EQ(japanese->language().code, QStringLiteral("ja"));
    // The click alone must reach the settings and the stored defaults, without Continue.
    japanese->click();
    EXPECT_EQ(w.world.settings.inputLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(w.world.defaults.stringValue(QStringLiteral("inputLanguage")).value_or(QString()), QStringLiteral("ja"));
    EXPECT_EQ(changed.count(), 1);
    // Choosing the selected tile again neither clears it nor sends the signal: the count stays at
    // 1.
    japanese->click();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(selectedTiles(step), QStringList{"ja"});
    EXPECT_EQ(japanese->accessibleFacts().name, QStringLiteral("日本語"));
    EXPECT_EQ(japanese->accessibleFacts().value, QStringLiteral("Selected"));
    // "en" at index 0 was the choice before, so its empty value shows that the old tile was
    // deselected.
    EXPECT_EQ(step.tiles().at(0)->accessibleFacts().value, QString());
}
