/*
 * Drives the onboarding step that asks for the microphone and the hotkey permission against a fake
 * desktop whose answers the test sets. The tests build the step from a settings object, a callback
 * for Next and the fake's source, then change the fake or click, and read the result from the
 * cards, the banner and the stored settings. The fake must outlive the step, which goes on polling
 * it while shown. The last test draws the step in both schemes and checks the pictures.
 */
#include "onboarding/OnboardingSetupStep.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "onboarding/OnboardingTestSupport.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/PermissionCard.h"
#include "onboarding/fakes/FakePermissionDesktop.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/PrimaryButton.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "dictation/HotkeyRecorder.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QString renderDir() {
    const QString dir = mb::test::buildPath(u"/onboarding-renders");
    QDir().mkpath(dir);
    return dir;
}

// Sends a press and release to the middle of the widget, so the widget's own mouse handling is
// covered too, not just its slot.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

}  // namespace

TEST(OnboardingSetupStep, CardsAndBannerFollowThePermissions) {
    using S = MicrophonePermissionStatus;
    using C = OnboardingError::Case;
    struct Case {
        const char* name;
        S mic;
        bool tap, trusted;
        const char* micStatus;
        // Empty means the card must have no button, as when the microphone is granted.
        std::optional<const char*> micButton;
        const char* keyStatus;
        std::optional<C> banner;
    };
    // The banner tells of one problem at a time, and a refused or restricted microphone comes
    // before the keys: "denied hides keys" lacks both. The tap alone decides whether the key card
    // reads Granted; trusted matters only without it, where it turns the error from not granted
    // into stale.
    const Case cases[] = {
        {"fresh", S::notDetermined, false, false, "Not Asked Yet", "Continue", "Required", C::accessibilityNotGranted},
        {"no server", S::unknown, true, true, "Not Asked Yet", "Continue", "Granted", std::nullopt},
        {"restricted", S::restricted, true, true, "Restricted", "Open Settings", "Granted", C::microphoneRestricted},
        {"denied hides keys", S::denied, false, false, "Denied", "Open Settings", "Required", C::microphoneDenied},
        {"stale", S::authorized, false, true, "Granted", std::nullopt, "Required", C::accessibilityStale},
        {"all granted", S::authorized, true, false, "Granted", std::nullopt, "Granted", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingWorld w;
        FakePermissionDesktop desktop{c.mic, c.mic, c.tap, c.trusted};
        OnboardingSetupStep step(w.settings, [] {}, nullptr, desktop.source());
        step.show();
        EXPECT_EQ(step.microphoneCard()->statusText(), QLatin1String(c.micStatus));
        // An ASSERT, because the next line would otherwise go through a null button.
        ASSERT_EQ(step.microphoneCard()->actionButton() != nullptr, c.micButton.has_value());
        if (c.micButton) EXPECT_EQ(step.microphoneCard()->actionButton()->label(), QLatin1String(*c.micButton));
        EXPECT_EQ(step.accessibilityCard()->statusText(), QLatin1String(c.keyStatus));
        EXPECT_EQ(step.accessibilityCard()->actionButton() == nullptr, c.tap);
        ASSERT_EQ(step.banner() != nullptr, c.banner.has_value());
        if (c.banner) EXPECT_EQ(step.banner()->error().kind(), *c.banner);
    }
}

TEST(OnboardingSetupStep, ButtonsAskOrOpenThePaneAndTheAnswerShows) {
    OnboardingWorld w;
    FakePermissionDesktop desktop;
    // The answer the fake gives once the step has asked; until then the microphone is still open
    // to a request.
    desktop.micAfterRequest = MicrophonePermissionStatus::denied;
    OnboardingSetupStep step(w.settings, [] {}, nullptr, desktop.source());
    step.show();
    click(step.microphoneCard()->actionButton());
    EXPECT_EQ(desktop.requests, 1);
    ASSERT_TRUE(waitUntil([&] { return step.microphoneCard()->statusText() == QLatin1String("Denied"); }));
    ASSERT_TRUE(step.banner());
    EXPECT_EQ(step.banner()->error().kind(), OnboardingError::Case::microphoneDenied);
    // The same button now does something else: after a refusal it opens the settings pane and asks
    // no second time, so requests stays at 1. The key card opens its pane at the first click.
    click(step.microphoneCard()->actionButton());
    click(step.accessibilityCard()->actionButton());
    EXPECT_EQ(desktop.requests, 1);
    EXPECT_EQ(desktop.opened, (std::vector{DesktopSettingsPane::microphone, DesktopSettingsPane::accessibility}));
}

TEST(OnboardingSetupStep, PollsWhileShownRefreshesOnActivationAndStopsOnNext) {
    OnboardingWorld w;
    FakePermissionDesktop desktop;
    bool continued = false;
    OnboardingSetupStep step(w.settings, [&] { continued = true; }, nullptr, desktop.source());
    step.show();
    EXPECT_TRUE(step.isPolling());
    // The fake signals nothing, so only the step's polling can notice the change.
    desktop.tap = true;
    ASSERT_TRUE(waitUntil([&] { return step.accessibilityGranted(); }));
    EXPECT_FALSE(step.permissionError());
    desktop.tap = false;
    // Back from the desktop's settings: shown at once, not at the next tick.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    // No events run between the signal and this line, so the refresh has to happen inside the
    // signal's own call.
    EXPECT_FALSE(step.accessibilityGranted());

    step.startRecordingHotkey();
    EXPECT_TRUE(step.keyRecorder().isRecording());
    // Next has to end both the polling and a recording still under way, or they would go on behind
    // the next step.
    click(step.nextButton());
    EXPECT_TRUE(continued);
    EXPECT_FALSE(step.isPolling());
    EXPECT_FALSE(step.keyRecorder().isRecording());
}

TEST(OnboardingSetupStep, TheTalkKeyIsNeverTheSessionKey) {
    struct Case {
        const char* name;
        std::optional<qint64> storedSession;
        KeyCode pressed;
        bool accepted;
    };
    // The Session key is the stored code, or 98 (F7) when none is stored or the stored one is out
    // of range. With 96 stored, 96 is refused and 98 becomes free; with 70000 stored, 98 is
    // refused again.
    const Case cases[] = {
        {"F7 is the default Session key", std::nullopt, 98, false},
        {"a stored Session key is refused", 96, 96, false},
        {"then F7 is free", 96, 98, true},
        {"out of range counts as F7", 70000, 98, false},
        {"another key", std::nullopt, 61, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnboardingWorld w;
        if (c.storedSession) w.defaults.setInteger(QStringLiteral("meetingHotkeyKeyCode"), *c.storedSession);
        FakePermissionDesktop desktop;
        OnboardingSetupStep step(w.settings, [] {}, nullptr, desktop.source());
        step.show();
        EXPECT_EQ(step.keyTitle()->text(), QLatin1String("Hold this key to talk"));
        // Kept to show that a refused key leaves the name as it was; the key code, too, must not
        // be stored.
        const QString before = w.settings.hotkeyName();
        step.applyRecordedHotkey(c.pressed, QStringLiteral("Pressed"));
        EXPECT_EQ(step.clashMessage().has_value(), !c.accepted);
        EXPECT_EQ(step.clashNote()->isVisible(), !c.accepted);
        EXPECT_EQ(w.defaults.contains(QStringLiteral("hotkeyKeyCode")), c.accepted);
        EXPECT_EQ(w.settings.hotkeyName(), c.accepted ? QStringLiteral("Pressed") : before);
    }
    OnboardingWorld w;
    FakePermissionDesktop desktop;
    OnboardingSetupStep step(w.settings, [] {}, nullptr, desktop.source());
    // The title follows the mode at once, on a step that is already built and was never shown.
    w.settings.setHotkeyToggleMode(true);
    EXPECT_EQ(step.keyTitle()->text(), QLatin1String("Press this key to start and stop"));
}

TEST(OnboardingSetupStep, RendersGrantedDeniedAndStale) {
    ScopedReduceMotion motion(true);
    for (const auto& [schemeName, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        ScopedAppPalette scoped(palette);
        struct Shot {
            const char* name;
            FakePermissionDesktop desktop;
            bool micGranted, keysGranted, banner;
        };
        // Stale has trusted set but no tap, so its key card is drawn as missing although the
        // microphone is granted.
        Shot shots[] = {
            {"granted", {MicrophonePermissionStatus::authorized, {}, true, true}, true, true, false},
            {"denied", {MicrophonePermissionStatus::denied, {}, false, false}, false, false, true},
            {"stale", {MicrophonePermissionStatus::authorized, {}, false, true}, true, false, true},
        };
        for (Shot& shot : shots) {
            SCOPED_TRACE(shot.name);
            OnboardingWorld w;
            OnboardingSetupStep step(w.settings, [] {}, nullptr, shot.desktop.source());
            step.resize(520, 580);
            step.show();
            spinEvents(30);
            // The permission poll may have redrawn a card just now: its layout runs before the picture.
            settleLayouts(&step);
            // On the window's background, as the onboarding window paints it behind its step.
            const QImage img = renderAtTwiceOn(&step, ThemeTokens::background().in(&step));
            // The "setup-" prefix keeps these files apart from the "onboarding-" pictures in the
            // same folder.
            const QString file = renderDir() + QStringLiteral("/setup-%1-%2.png").arg(QLatin1String(shot.name), QLatin1String(schemeName));
            const QStringList faults = saveAndCheck(&step, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
            // Each card's mark in the colour of its state, and the banner while something is missing.
            for (const auto& [card, granted] : {std::pair{step.microphoneCard(), shot.micGranted},
                                                std::pair{step.accessibilityCard(), shot.keysGranted}}) {
                EXPECT_EQ(card->isGranted(), granted) << card->statusText().toStdString();
                EXPECT_TRUE(drawsColor(&step, img, card, (granted ? ThemeTokens::success() : ThemeTokens::error()).in(&step)));
            }
            // A banner that exists but is hidden counts as none.
            ASSERT_EQ(step.banner() && step.banner()->isVisibleTo(&step), shot.banner);
            if (shot.banner)
                EXPECT_TRUE(sameColor(paintedFill(&step, img, step.banner()), ThemeTokens::errorBackground().in(&step)));
        }
    }
}
