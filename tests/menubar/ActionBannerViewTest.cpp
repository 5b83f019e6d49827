// The menu's banners and toast: the look of every kind, what dismiss, Switch and the open
// buttons do, and the toast that goes to the desktop only while the menu is closed.
#include "MenuBarTestSupport.h"

#include "menubar/ActionBannerView.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/SessionLanguageHint.h"
#include "menubar/SettingsOpener.h"
#include "menubar/ToastBanner.h"
#include "menubar/ToastNotificationBridge.h"
#include "platform/notifications/fakes/RecordingNotifier.h"
#include "ui/FilledButton.h"

#include <QAbstractButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {
using K = ActionBanner::Kind;

// Looks the button up by object name at any depth below the widget and returns null if there is
// none. The tests use that null to check that a banner has no action button.
QAbstractButton* button(QWidget& w, const char* name) { return w.findChild<QAbstractButton*>(QLatin1String(name)); }
}  // namespace

// Each row is checked twice: first through the static look(), then on a view built from the same
// kind, so the description and the widget can't drift apart.
TEST(ActionBannerView, EachKindHasItsSymbolTintAndButton) {
    struct Row {
        K kind;
        const char* symbol;
        bool accent;
        // No value means that the banner has no action button at all. The hint is then an empty
        // string.
        std::optional<QString> label;
        QString hint;
    };
    // "de" is shown by its own name, Deutsch, whereas "qq" has no known name and the code itself
    // appears on the button. The retired cloud backend is the one row with the accent tint; the
    // others use the warning colour.
    const Row rows[] = {
        {K::languageMismatch(QStringLiteral("de")), "globe.badge.chevron.backward", false, QStringLiteral("Switch to Deutsch"),
         QStringLiteral("Changes speech language to match detected language")},
        {K::languageMismatch(QStringLiteral("qq")), "globe.badge.chevron.backward", false, QStringLiteral("Switch to qq"),
         QStringLiteral("Changes speech language to match detected language")},
        {K::acceleratorStoodDown(QStringLiteral("Anthropic")), "terminal", false, std::nullopt, {}},
        {K::llmUnavailable(), "memorychip", false, QStringLiteral("Open Models"),
         QStringLiteral("Opens settings to manage language models")},
        {K::cloudBackendRetired(), "icloud.slash", true, std::nullopt, {}},
        {K::speechModelFallback(), "waveform", false, std::nullopt, {}},
        {K::hotkeyInactive(), "keyboard", false, QStringLiteral("Open Settings"),
         QStringLiteral("Opens settings to turn on Accessibility")},
        {K::microphoneAccess(), "mic.slash", false, QStringLiteral("Open Sound Settings"),
         QStringLiteral("Opens the microphone privacy settings")},
    };
    MenuWorld world;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.symbol);
        const ActionBannerView::Look look = ActionBannerView::look(r.kind);
        EXPECT_EQ(look.symbol, QLatin1String(r.symbol));
        EXPECT_EQ(look.tint.light(), (r.accent ? ThemeTokens::accent() : ThemeTokens::warning()).light());
        EXPECT_EQ(look.buttonLabel, r.label);
        EXPECT_EQ(look.buttonHint, r.hint);
        ActionBannerView view(ActionBanner{r.kind, QStringLiteral("message")}, world.settings, world.status, {});
        // The button exists exactly when look() gives a label. Dismiss is expected on each kind,
        // including those without an action.
        EXPECT_EQ(button(view, "action") != nullptr, r.label.has_value());
        EXPECT_NE(button(view, "dismiss"), nullptr);
        EXPECT_EQ(view.accessibleFacts().name, QStringLiteral("Alert: message"));
    }
}

TEST(ActionBannerView, DismissSwitchAndOpenActOnTheirOwnBanner) {
    MenuWorld world;
    world.status.setStatus(AppStatus::ready());
    world.status.setHotkeyInactive(true);
    // The hot-key banner and the action banner are held separately and can be up together, so this
    // second one serves to show that a dismissal touches nothing but its own banner.
    world.status.setActionBanner(ActionBanner{K::speechModelFallback(), QStringLiteral("fallback")});
    // The hot-key banner goes, the key stays inactive, the other banner stays.
    {
        ActionBannerView view(*world.status.hotkeyInactiveBanner(), world.settings, world.status, {});
        QTest::mouseClick(button(view, "dismiss"), Qt::LeftButton);
    }
    EXPECT_FALSE(world.status.hotkeyInactiveBanner());
    EXPECT_TRUE(world.status.hotkeyInactive());
    EXPECT_TRUE(world.status.actionBanner());
    // A new inactivity is shown again.
    world.status.setHotkeyInactive(false);
    // A dismissal lasts for one spell of inactivity. The change to false and back is what starts a
    // new spell.
    world.status.setHotkeyInactive(true);
    EXPECT_TRUE(world.status.hotkeyInactiveBanner());
    // Switch sets the language and clears the banner, even when it is the language already.
    for (const QString current : {QStringLiteral("en"), QStringLiteral("de")}) {
        // With "en" the click really changes the language; with "de" the setting keeps its value.
        // If clearing the banner hung on a change of language, the second round would leave it
        // standing.
        world.settings.setInputLanguage(current);
        world.status.setActionBanner(ActionBanner{K::languageMismatch(QStringLiteral("de")), QStringLiteral("m")});
        ActionBannerView view(*world.status.actionBanner(), world.settings, world.status, {});
        QTest::mouseClick(button(view, "action"), Qt::LeftButton);
        EXPECT_EQ(world.settings.inputLanguage(), QStringLiteral("de"));
        EXPECT_FALSE(world.status.actionBanner());
    }
    // Open Models goes to the Speech & Text tab and leaves the banner.
    std::optional<SettingsTabType> opened;
    world.status.setActionBanner(ActionBanner{K::llmUnavailable(), QStringLiteral("m")});
    ActionBannerView models(*world.status.actionBanner(), world.settings, world.status,
                            {[&](SettingsTabType t) { opened = t; }, {}});
    QTest::mouseClick(button(models, "action"), Qt::LeftButton);
    // opened starts without a value, so the comparison also fails if the click never reaches the
    // callback.
    EXPECT_EQ(opened, SettingsTabType::advanced);
    EXPECT_TRUE(world.status.actionBanner());
    // The dismissal of another kind goes through the status's own bookkeeping.
    world.status.setActionBanner(ActionBanner{K::acceleratorStoodDown(QStringLiteral("Anthropic")), QStringLiteral("m")});
    ActionBannerView stood(*world.status.actionBanner(), world.settings, world.status, {});
    QTest::mouseClick(button(stood, "dismiss"), Qt::LeftButton);
    EXPECT_FALSE(world.status.actionBanner());
    // The name given when the banner was raised is remembered as dismissed. Merely clearing the
    // banner would pass the check above but not this one.
    EXPECT_TRUE(world.status.dismissedStandDownHints().contains(QStringLiteral("Anthropic")));
}

TEST(ActionBannerView, OpenSettingsFromTheMenuWritesTheTabTellsAndKeepsThePopover) {
    MenuWorld world;
    world.status.setStatus(AppStatus::ready());
    world.status.setHotkeyInactive(true);
    QStringList steps;
    SettingsOpener& opener = SettingsOpener::shared();
    // The opener is one object shared by the whole test program. Its hook is saved here and put
    // back at the end, or later tests would call a lambda whose captured locals no longer exist.
    const auto savedOpen = opener.openWindow;
    // The step records the tab stored at the moment the window opens. Were the tab written only
    // afterwards, the text would carry the old tab's number and the comparison below would fail.
    opener.openWindow = [&] { steps << QStringLiteral("open:%1").arg(int(world.settings.lastSettingsTab())); };
    // No receiver object is given, so nothing ends this connection automatically. It captures
    // steps by reference and has to be disconnected before the test returns.
    const auto c = QObject::connect(&opener, &SettingsOpener::settingsWindowRequested, [&] { steps << "requested"; });
    int closed = 0;
    MenuDropdownView menu(world.status, world.settings, nullptr, {}, [&] { ++closed; }, {});
    auto* banner = qobject_cast<ActionBannerView*>(menu.rowWidget(MenuRow::hotkeyInactiveBanner));
    ASSERT_NE(banner, nullptr);
    QTest::mouseClick(button(*banner, "action"), Qt::LeftButton);
    // Lets the event loop run before the results are read, so that work queued by the click is
    // done, and an unwanted close of the popover would have been counted too.
    spin();
    // The list fixes the order as well as the content: the request is announced first, then the
    // window opens with the general tab already stored.
    EXPECT_EQ(steps, (QStringList{"requested", QStringLiteral("open:%1").arg(int(SettingsTabType::general))}));
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(menu.rows().contains(MenuRow::hotkeyInactiveBanner));
    QObject::disconnect(c);
    opener.openWindow = savedOpen;
}

TEST(ToastBanner, ReadAsAWarning) {
    ToastBanner toast(QStringLiteral("Saved"));
    // A toast is announced with "Warning:", whereas the banners above use "Alert:".
    EXPECT_EQ(toast.accessibleFacts().name, QStringLiteral("Warning: Saved"));
}

TEST(ToastNotificationBridge, ToastReachesTheDesktopOnlyWhileTheMenuIsClosed) {
    MenuWorld world;
    RecordingNotifier notifier;
    bool open = false;
    // The bridge asks this callback for the menu's state. It captures open by reference, so the
    // test can open and close the menu without building a new bridge.
    ToastNotificationBridge bridge(world.status, notifier, [&] { return open; });
    world.status.showToast(QStringLiteral("Closed one"));
    world.status.showToast(QStringLiteral("Closed one"));  // the same text again is news again
    open = true;
    world.status.showToast(QStringLiteral("Open one"));
    EXPECT_EQ(notifier.sent, (QStringList{"Closed one", "Closed one"}));
    world.status.setActionBanner(ActionBanner{K::llmUnavailable(), QStringLiteral("banner")});
    open = false;
    // One banner is raised with the menu open and one with it closed. The count stays at 2 both
    // times, so it is not the open menu that holds banners back.
    world.status.setActionBanner(ActionBanner{K::speechModelFallback(), QStringLiteral("banner 2")});
    EXPECT_EQ(notifier.sent.size(), 2) << "banners stay in the menu";

    // A toast of the start-up, raised before the bridge exists, goes out once it does.
    MenuWorld starting;
    starting.status.showToast(QStringLiteral("Unfinished recordings found"));
    RecordingNotifier late;
    // No toast follows after this line, so the constructor itself has to pick up the one that is
    // already showing.
    ToastNotificationBridge started(starting.status, late, [] { return false; });
    EXPECT_EQ(late.sent, QStringList{"Unfinished recordings found"});
}

TEST(SessionLanguageHint, OffersTheSystemLanguageOnlyWhenBothAreLanguagesAndDiffer) {
    struct Row {
        const char* speech;
        const char* system;
        std::optional<QString> detected;
    };
    // Only the base language counts: "en" against "de-AT" offers "de", while "de" and "de_DE"
    // agree. Hyphen and underscore both separate, case is ignored and empty parts are skipped, so
    // "_-de__AT" still gives "de". An empty code, "auto", "C", "POSIX" and a lone "-" name no
    // language and give no hint.
    const Row rows[] = {{"en", "de-AT", QStringLiteral("de")}, {"de", "de_DE", std::nullopt},
                        {"EN", "en-US", std::nullopt},         {"pt-BR", "pt", std::nullopt},
                        {"", "de", std::nullopt},              {"en", "", std::nullopt},
                        {"auto", "de-AT", std::nullopt},       {"en", "C", std::nullopt},
                        {"en", "POSIX", std::nullopt},         {"en", "_-de__AT", QStringLiteral("de")},
                        {"en", "-", std::nullopt}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.speech) + " / " + r.system);
        const std::optional<ActionBanner> banner = sessionLanguageHint(QLatin1String(r.speech), QLatin1String(r.system));
        // This must be an ASSERT: if a banner came where none is expected, the next line would
        // read an empty detected value.
        ASSERT_EQ(banner.has_value(), r.detected.has_value());
        if (banner) EXPECT_EQ(banner->kind, K::languageMismatch(*r.detected));
    }
    // The message names the speech base, not the stored code with its region.
    EXPECT_EQ(sessionLanguageHint(QStringLiteral("en-GB"), QStringLiteral("de"))->message,
              QStringLiteral("Recording in ") + AppSettings::languageDisplayName(QStringLiteral("en")) +
                  QStringLiteral(" — change?"));
}
