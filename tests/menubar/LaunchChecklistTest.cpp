// The start-up checklist: the state of each row for every launch phase, the running time of
// the compilation, and that it follows the status as it changes.
#include "MenuBarTestSupport.h"

#include "menubar/LaunchChecklist.h"

#include <gtest/gtest.h>

#include <limits>

using namespace mb;
using namespace mb::test;

namespace {
using S = LaunchChecklist::StepState;
}

// The first two steps depend on the phase alone. The third is in progress whenever the loading
// flag is set, whatever the phase, and complete only in the ready phase with the flag off;
// loadingLLM with the flag off still leaves it pending.
TEST(LaunchChecklist, RowStatesFollowThePhaseAndTheLanguageModel) {
    struct Row {
        LaunchPhase phase;
        bool llmLoading;
        std::optional<double> elapsed;
        S downloaded, compiling, languageModel;
        // The text expected on the middle row, the only one that may carry a time; nullopt means
        // that none is shown.
        std::optional<QString> shownElapsed;
    };
    const Row rows[] = {
        {LaunchPhase::downloading, false, 12.0, S::inProgress, S::pending, S::pending, std::nullopt},
        {LaunchPhase::downloading, true, std::nullopt, S::inProgress, S::pending, S::inProgress, std::nullopt},
        {LaunchPhase::compilingSpeech, false, std::nullopt, S::complete, S::inProgress, S::pending, std::nullopt},
        {LaunchPhase::compilingSpeech, false, 125.0, S::complete, S::inProgress, S::pending, QStringLiteral("2:05")},
        {LaunchPhase::loadingLLM, false, 40.0, S::complete, S::complete, S::pending, std::nullopt},
        {LaunchPhase::ready, true, 3.0, S::complete, S::complete, S::inProgress, std::nullopt},
        {LaunchPhase::ready, false, std::nullopt, S::complete, S::complete, S::complete, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "phase " << int(r.phase) << " llm " << r.llmLoading);
        // A time is passed on only in the compiling phase, so the 12, 40 and 3 seconds of the
        // other rows never reach the function. Of 125 seconds, 2 minutes and 5 seconds remain as
        // "2:05".
        const QList<LaunchChecklist::Row> got =
            LaunchChecklist::rows(r.phase, r.phase == LaunchPhase::compilingSpeech ? r.elapsed : std::nullopt, r.llmLoading);
        ASSERT_EQ(got.size(), 3);
        EXPECT_EQ(got[0].title, QStringLiteral("Models downloaded"));
        EXPECT_EQ(got[1].title, QStringLiteral("Loading speech model"));
        EXPECT_EQ(got[2].title, QStringLiteral("Loading language model"));
        EXPECT_EQ(got[0].state, r.downloaded);
        EXPECT_EQ(got[1].state, r.compiling);
        EXPECT_EQ(got[2].state, r.languageModel);
        EXPECT_EQ(got[1].elapsed, r.shownElapsed);
        EXPECT_EQ(got[0].elapsed, std::nullopt);
    }
    EXPECT_EQ(LaunchChecklist::stateText(S::inProgress), QStringLiteral("In progress"));
}

TEST(LaunchChecklist, ElapsedTextCutsToWholeSecondsAndStaysInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are cut, not rounded: 75.9 gives 75 seconds, which is 1:15. Values too large for a
    // signed 64-bit count stop at its maximum, 9223372036854775807, which is 153722867280912930
    // minutes and 7 seconds. Converting such a double, or a NaN, without a range check first would
    // be undefined behaviour in C++.
    const Case cases[] = {
        {75.9, "1:15"},
        {5, "0:05"},
        {0.99, "0:00"},
        {-0.5, "0:00"},
        {-125, "0:00"},  // never a negative clock
        {-1e300, "0:00"},
        {-infinity, "0:00"},
        {nan, "0:00"},
        {1e300, "153722867280912930:07"},  // the largest whole count
        {infinity, "153722867280912930:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LaunchChecklist::elapsedText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

TEST(LaunchChecklist, FollowsTheStatusAndShowsNoTimeLeftOverFromAnotherPhase) {
    MenuWorld w;
    LaunchChecklist list(w.status);
    w.status.setLaunchPhase(LaunchPhase::compilingSpeech);
    w.status.setLlmLoading(true);
    // The list was built before these changes and is read without a turn of the event loop, so its
    // rows must already follow the status here.
    EXPECT_EQ(list.rows()[1].state, S::inProgress);
    EXPECT_EQ(list.rows()[2].state, S::inProgress);
    w.status.setLaunchPhase(LaunchPhase::ready);
    w.status.setLlmLoading(false);
    for (const LaunchChecklist::Row& r : list.rows()) {
        EXPECT_EQ(r.state, S::complete);
        EXPECT_EQ(r.elapsed, std::nullopt);
    }
    // Each row is one element, read with its state.
    const auto facts = [&] {
        // Looking at direct children only keeps the labels inside a row out of the result, and the
        // cast passes over widgets that are not AccessibleView. What is left is one text per row,
        // in the order of the rows.
        QStringList out;
        for (QWidget* child : list.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (auto* v = dynamic_cast<AccessibleView*>(child)) out << v->accessibleFacts().name + u'=' + v->accessibleFacts().value;
        return out;
    };
    EXPECT_EQ(facts(), (QStringList{"Models downloaded=Complete", "Loading speech model=Complete",
                                    "Loading language model=Complete"}));
}

TEST(LaunchChecklist, TheRunningTimeTicksWithoutRebuildingTheRows) {
    MenuWorld w;
    LaunchChecklist list(w.status);
    w.status.setLaunchPhase(LaunchPhase::compilingSpeech);
    // Taken after the phase change, which may itself rebuild the rows. Comparing the pointers
    // later shows that the same widgets are still there in the same order.
    const QList<QWidget*> before = list.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    w.status.startLaunchTimer();
    // Longer than one second, so that a time counted in whole seconds moves on while the widgets
    // are watched.
    spin(1200);
    EXPECT_EQ(list.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly), before);
    // Only the presence of a time is checked, since its value depends on how fast the machine
    // runs.
    ASSERT_TRUE(list.rows()[1].elapsed.has_value());
}
