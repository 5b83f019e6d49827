/*
 * Runs the permissions page against a fake desktop whose microphone state, shortcut flags and
 * request outcome the tests set. The page reads the fake through the source it is given: showing
 * it replaces the initial texts with real states, and while it is shown it polls for changes made
 * behind its back. The tests cover the texts and buttons for each combination, the path from
 * asking to opening the settings pane, and the colours in both schemes. The fake has to be
 * declared before the page so that it outlives it.
 */
#include "onboarding/PermissionCard.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "onboarding/fakes/FakePermissionDesktop.h"
#include "settings_window/PermissionsTab.h"
#include "ui/PrimaryButton.h"
#include "ui/ThemeTokens.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// Runs the event loop in slices of up to 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so a change made by the last slice still counts.
bool spinUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

}  // namespace

TEST(PermissionsTab, CardsFollowTheStatesAndStartAtChecking) {
    using S = MicrophonePermissionStatus;
    struct Case {
        const char* name;
        S mic;
        bool tap, trusted;
        const char* micStatus;
        std::optional<const char*> micButton;
        const char* keyStatus;
        const char* keyDescription;
    };
    // `tap` alone decides whether shortcuts are granted: "denied" is granted with `trusted` false.
    // While `tap` is false, `trusted` picks the description: false says what the permission is
    // for, true says the shortcuts are not bound.
    const Case cases[] = {
        {"never asked", S::notDetermined, false, false, "Not Asked Yet", "Continue", "Not Granted",
         "Needed for the global hotkey and typing text."},
        {"no server", S::unknown, false, true, "Unknown", "Continue", "Not Granted",
         "Shortcuts are not bound (the desktop's dialog was declined). Bind them in Settings, then restart."},
        {"denied", S::denied, true, false, "Denied", "Open Settings", "Granted",
         "Detects the global hotkey and types transcribed text into your active app."},
        {"restricted", S::restricted, true, true, "Restricted", "Open Settings", "Granted",
         "Detects the global hotkey and types transcribed text into your active app."},
        {"granted", S::authorized, true, false, "Granted", std::nullopt, "Granted",
         "Detects the global hotkey and types transcribed text into your active app."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePermissionDesktop desktop{.mic = c.mic, .tap = c.tap, .trusted = c.trusted};
        PermissionsTab tab(nullptr, desktop.source());
        // Before `show()` the page has not asked the desktop yet, so these texts are the same in
        // all cases.
        EXPECT_EQ(tab.microphoneCard()->statusText(), QLatin1String("Checking..."));
        EXPECT_EQ(tab.accessibilityCard()->statusText(), QLatin1String("Not Granted"));
        tab.show();
        // No events are processed after `show()`, so the states have to be read while the page is
        // being shown and not at the first poll.
        EXPECT_EQ(tab.microphoneCard()->statusText(), QLatin1String(c.micStatus));
        // Fatal, because the next line dereferences the button whenever the case expects one.
        ASSERT_EQ(tab.microphoneCard()->actionButton() != nullptr, c.micButton.has_value());
        if (c.micButton) EXPECT_EQ(tab.microphoneCard()->actionButton()->label(), QLatin1String(*c.micButton));
        EXPECT_EQ(tab.accessibilityCard()->statusText(), QLatin1String(c.keyStatus));
        EXPECT_EQ(tab.accessibilityCard()->description(), QString::fromUtf8(c.keyDescription));
        EXPECT_EQ(tab.accessibilityCard()->actionButton() == nullptr, c.tap);
    }
}

TEST(PermissionsTab, AsksThenOpensThePaneFollowsChangesAndStopsWhenHidden) {
    FakePermissionDesktop desktop;
    desktop.micAfterRequest = MicrophonePermissionStatus::denied;
    PermissionsTab tab(nullptr, desktop.source());
    tab.show();
    click(tab.microphoneCard()->actionButton());
    ASSERT_TRUE(spinUntil([&] { return tab.micPermission() == PermissionStatus::denied; }));
    // Once denied, the same button opens the settings pane. The request count staying at 1 shows
    // that the second click did not ask again.
    click(tab.microphoneCard()->actionButton());
    EXPECT_EQ(desktop.requests, 1);
    EXPECT_EQ(desktop.opened, std::vector{DesktopSettingsPane::microphone});
    // Nothing tells the page about this change; the wait succeeds through its polling, which must
    // then go on although the permission is granted.
    desktop.tap = true;
    ASSERT_TRUE(spinUntil([&] { return tab.accessibilityPermission(); }));
    EXPECT_TRUE(tab.isPolling());
    tab.hide();
    EXPECT_FALSE(tab.isPolling());
    tab.show();
    EXPECT_TRUE(tab.isPolling());
}

TEST(PermissionsTab, RendersInBothSchemes) {
    const QString dir = mb::test::buildPath(u"/settings-renders");
    QDir().mkpath(dir);
    for (const auto& [name, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        ScopedAppPalette scoped(palette);
        // `trusted` without `tap` gives the unbound shortcuts, so one picture holds a granted and
        // an ungranted card.
        FakePermissionDesktop desktop{.mic = MicrophonePermissionStatus::authorized, .trusted = true};
        PermissionsTab tab(nullptr, desktop.source());
        // Makes the page paint the scheme's background itself, as there is no window behind it to
        // do so.
        tab.setAutoFillBackground(true);
        tab.resize(480, 340);
        tab.show();
        const QImage img = renderAtTwice(&tab);
        const QString file = dir + QStringLiteral("/permissions-%1.png").arg(QLatin1String(name));
        const QStringList faults = saveAndCheck(&tab, img, file);
        EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(u'\n').toStdString();
        // The granted microphone in the success colour, the unbound shortcuts in the error colour.
        ASSERT_TRUE(tab.microphoneCard()->isGranted());
        ASSERT_FALSE(tab.accessibilityCard()->isGranted());
        EXPECT_TRUE(drawsColor(&tab, img, tab.microphoneCard(), ThemeTokens::success().in(&tab)));
        // The error colour must be absent from the granted card, so a card that drew both colours
        // would fail.
        EXPECT_FALSE(drawsColor(&tab, img, tab.microphoneCard(), ThemeTokens::error().in(&tab)));
        EXPECT_TRUE(drawsColor(&tab, img, tab.accessibilityCard(), ThemeTokens::error().in(&tab)));
    }
}
