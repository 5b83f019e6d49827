// Draws every onboarding step and every phase of the Ready step, in both schemes, into PNG
// files in the build folder (onboarding-renders/) for a person to look at, and checks that
// each drew at the window's size and, in each picture, that no text is cut, no rows overlap
// and every text can be read.
#include "OnboardingTestSupport.h"
#include "support/TestSupport.h"

#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingReadyStep.h"
#include "onboarding/OnboardingView.h"
#include "onboarding/OnboardingWelcomeStep.h"
#include "onboarding/PermissionSource.h"

#include "support/RenderChecks.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/SymbolView.h"

#include <QAbstractButton>
#include <QDir>

#include <algorithm>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// mkpath also succeeds when the folder is there already, so every call may make it before a
// picture is saved.
QString renderDir() {
    const QString dir = mb::test::buildPath(u"/onboarding-renders");
    QDir().mkpath(dir);
    return dir;
}

// Draws at two pixels per unit, so a view of 520 by 580 gives a picture of 1040 by 1160.
QImage render(QWidget& w) { return renderAtTwice(&w); }

struct Scheme {
    const char* name;
    QPalette palette;
};

}  // namespace

// Each shot gets its own world and view, is moved on to its step, brought into its state, drawn,
// saved and checked; only then is a transfer still held brought to an end. The palette is set
// before the view is built, so its widgets start out in the scheme being drawn.
TEST(OnboardingRender, EveryStepAndPhaseInBothSchemes) {
    ScopedReduceMotion motion(true);
    for (const Scheme& scheme : {Scheme{"light", lightPalette()}, Scheme{"dark", darkPalette()}}) {
        ScopedAppPalette palette(scheme.palette);
        // advances is the number of steps to move on from the first: 0 is Welcome, 1 Setup, 2
        // Ready. setUp may be empty when the state reached by advancing is already the one to
        // draw.
        struct Shot {
            const char* name;
            int advances;
            std::function<void(OnboardingWorld&, OnboardingView&)> setUp;
            bool errorBanner = false;  // the step reports a download problem
        };
        const auto ready = [](OnboardingView& v) { return v.findChild<OnboardingReadyStep*>(); };
        // The Setup step asks this machine's desktop: its banner stands when a permission is
        // missing here (no display for the key tap, a refused microphone), not in a full session.
        const PermissionSource desktop = PermissionSource::system();
        const MicrophonePermissionStatus mic = desktop.microphoneStatus();
        // A microphone not yet asked for, or of unknown state, raises no banner by itself; a
        // missing key tap does, whatever the microphone says.
        const bool setupBanner = mic == MicrophonePermissionStatus::restricted || mic == MicrophonePermissionStatus::denied ||
                                 !desktop.canCreateEventTap();
        const Shot shots[] = {
            {"welcome", 0, [](OnboardingWorld& w, OnboardingView&) { w.settings.setInputLanguage(QStringLiteral("ja")); }},
            {"welcome-all-languages", 0,
             [](OnboardingWorld& w, OnboardingView& v) {
                 w.settings.setInputLanguage(QStringLiteral("sv"));
                 v.findChild<OnboardingWelcomeStep*>()->expandLanguages();
                 // A hundred new tiles are shown and laid out over several turns of the event
                 // loop; the picture's checks below say what is still wrong after that.
                 waitUntil([&] {
                     const auto tiles = v.findChild<OnboardingWelcomeStep*>()->findChildren<QAbstractButton*>();
                     return std::all_of(tiles.cbegin(), tiles.cend(), [](const QAbstractButton* t) { return t->isVisible(); }) &&
                            cutTexts(&v).isEmpty();
                 });
             }},
            {"setup", 1, {}, setupBanner},
            {"ready-downloading", 2,
             [](OnboardingWorld& w, OnboardingView&) {
                 // The callback exists only after the transfer has begun. If it never comes, the
                 // ASSERT leaves this function alone, and the check after setUp ends the test.
                 ASSERT_TRUE(waitUntil([&] { return bool(w.downloader->progress()); }));
                 w.downloader->progress()(std::nullopt, std::nullopt, 0.42);
                 spinEvents(50);
             }},
            {"ready-downloading-parakeet", 2, {}},
            {"ready-download-failed", 2,
             [](OnboardingWorld& w, OnboardingView&) { ASSERT_TRUE(w.finishDownloads(2)); }, true},
            {"ready-offline", 2, {}, true},
            {"ready-cancelled", 2, [ready](OnboardingWorld&, OnboardingView& v) { ready(v)->cancelDownload(); }},
            {"ready-skipped", 2,
             [ready](OnboardingWorld&, OnboardingView& v) {
                 // Skipping follows the cancel, as in use: the skip is offered once the download
                 // has been stopped.
                 ready(v)->cancelDownload();
                 ready(v)->skipDownload();
             }},
            {"ready-compiling", 2,
             [](OnboardingWorld& w, OnboardingView&) {
                 // Status and launch phase are set before the model arrives, so that the step
                 // already finds a program that is compiling when its phase changes.
                 w.status.setStatus(AppStatus::launching());
                 w.status.setLaunchPhase(LaunchPhase::compilingSpeech);
                 ASSERT_TRUE(w.finishDownloads(1));
             }},
            {"ready-try-out", 2,
             [](OnboardingWorld& w, OnboardingView&) {
                 ASSERT_TRUE(w.finishDownloads(1));
                 w.status.setLaunchPhase(LaunchPhase::ready);
                 w.status.setStatus(AppStatus::ready());
             }},
            {"ready-try-out-text", 2,
             [](OnboardingWorld& w, OnboardingView&) {
                 ASSERT_TRUE(w.finishDownloads(1));
                 w.status.setStatus(AppStatus::ready());
                 w.status.setLastTranscription(QStringLiteral("今日はとても天気が良いですね。"));
             }},
            {"ready-error", 2,
             [](OnboardingWorld& w, OnboardingView&) {
                 ASSERT_TRUE(w.finishDownloads(1));
                 w.status.setStatus(AppStatus::error(QStringLiteral("The speech model could not be loaded.")));
             }},
        };
        for (const Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            OnboardingWorld w;
            // The shot's name picks the language: "parakeet" in it gives "de", for which the step
            // can suggest Parakeet; the others get "ja". A shot that needs another language sets
            // it in setUp.
            w.settings.setInputLanguage(QString::fromLatin1(
                QLatin1String(shot.name).contains(QLatin1String("parakeet")) ? "de" : "ja"));
            w.settings.setHotkeyName(QStringLiteral("Right Alt"));
            // Has to be known before the view advances: the Ready step asks for its download on
            // appearing, and setUp would come too late.
            if (QLatin1String(shot.name) == QLatin1String("ready-offline")) w.downloader->online = false;
            // Starts nothing and returns at once. The state is read through a reference to w, so w
            // must outlive the view; being declared earlier, it does.
            auto start = std::make_shared<OnboardingControllerStart>(
                []() -> QCoro::Task<void> { co_return; },
                [&] { return OnboardingControllerStart::readLiveModelState(w.settings, *w.models); });
            OnboardingView view(w.settings, *w.models, w.status, start, [] {});
            view.show();
            for (int i = 0; i < shot.advances; ++i) view.advance();
            spinEvents(20);
            if (shot.setUp) shot.setUp(w, view);
            if (testing::Test::HasFatalFailure()) return;
            spinEvents(50);
            const QImage img = render(view);
            EXPECT_EQ(img.size(), QSize(1040, 1160));
            const QString file =
                renderDir() + QStringLiteral("/onboarding-%1-%2.png").arg(QLatin1String(shot.name), QLatin1String(scheme.name));
            const QStringList faults = saveAndCheck(&view, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
            // The error banner: its fill, the warning triangle and the title in the error text colour.
            const OnboardingErrorBanner* banner = nullptr;
            // Other steps may hold banners that are hidden, so only one visible within the view
            // counts.
            for (const auto* b : view.findChildren<OnboardingErrorBanner*>())
                if (b->isVisibleTo(&view)) banner = b;
            // Checked in both directions: a missing banner and one that should not be there are
            // both failures.
            EXPECT_EQ(banner != nullptr, shot.errorBanner);
            if (banner) {
                EXPECT_TRUE(sameColor(paintedFill(&view, img, banner), ThemeTokens::errorBackground().in(&view)))
                    << paintedFill(&view, img, banner).name().toStdString();
                const auto* symbol = banner->findChild<SymbolView*>();
                ASSERT_TRUE(symbol);
                EXPECT_EQ(symbol->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
                EXPECT_TRUE(drawsColor(&view, img, symbol, ThemeTokens::warning().in(&view)));
                EXPECT_TRUE(drawsColor(&view, img, banner, ThemeTokens::errorText().in(&view), 6));
            }
            // A shot may leave a transfer held. It is made to fail here, after the picture was
            // taken, so that it is over before the world is destroyed; the result is not looked
            // at, since some shots have nothing left to end.
            w.release->store(2);
            w.finishDownloads(2);
        }
    }
}
