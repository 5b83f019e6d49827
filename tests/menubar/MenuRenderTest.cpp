// Draws the menu for every status and capture mode, the no-tray window and the icon of every
// state, in both schemes, into PNG files in the build folder (menubar-renders/), so a person
// can look at what no assertion covers. The assertions only check that each drew something.
#include "MenuBarTestSupport.h"

#include "menubar/MenuBarIcon.h"
#include "menubar/MenuDropdownView.h"
#include "platform/tray/TrayFallbackWindow.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

struct Scheme {
    const char* name;
    QPalette palette;
};

QList<Scheme> schemes() { return {{"light", lightPalette()}, {"dark", darkPalette()}}; }

QString renderDir() {
    const QString dir = QStringLiteral(MB_BINARY_DIR) + QStringLiteral("/menubar-renders");
    QDir().mkpath(dir);
    return dir;
}

QImage render(QWidget& w) {
    if (!w.hasHeightForWidth()) w.adjustSize();
    QImage img(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    w.render(&img);
    return img;
}

}  // namespace

TEST(MenuRender, DropdownPerStatusAndMode) {
    ScopedReduceMotion motion(true);
    struct State {
        const char* name;
        AppStatus status;
        bool llmUnavailable;
    };
    const State states[] = {{"launching", AppStatus::launching(QStringLiteral("Downloading speech model...")), false},
                            {"error", AppStatus::error(QStringLiteral("failed")), false},
                            {"ready", AppStatus::ready(), false},
                            {"ready-warning", AppStatus::ready(), true},
                            {"recording", AppStatus::recording(), false},
                            {"processing", AppStatus::processing(), false}};
    for (const Scheme& scheme : schemes()) {
        ScopedAppPalette palette(scheme.palette);
        for (const State& s : states)
            for (RecordingMode mode : {RecordingMode::talk, RecordingMode::meeting}) {
                MenuWorld w;
                w.settings.setHotkeyName(QStringLiteral("Right Alt"));
                w.status.setRecordingMode(mode);
                w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-3725));
                w.status.setStatus(s.status);
                w.status.setLlmUnavailable(s.llmUnavailable);
                MenuCommands commands;
                commands.sessionCaptureAvailable = [] { return true; };
                MenuDropdownView menu(w.status, w.settings, w.devices.get(), commands, {}, {});
                menu.show();
                menu.setFixedHeight(menu.heightForWidth(MenuDropdownView::menuWidth));
                const QImage img = render(menu);
                EXPECT_EQ(img.width(), 600);
                const QString file = renderDir() + QStringLiteral("/menu-%1-%2-%3.png")
                                                       .arg(QLatin1String(s.name),
                                                            mode == RecordingMode::talk ? "talk" : "session",
                                                            QLatin1String(scheme.name));
                EXPECT_TRUE(img.save(file)) << file.toStdString();
            }
    }
}

TEST(MenuRender, FallbackWindowAndIconStates) {
    for (const Scheme& scheme : schemes()) {
        ScopedAppPalette palette(scheme.palette);
        MenuWorld w;
        w.status.setIsToggleMode(true);
        w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-65));
        w.status.setStatus(AppStatus::recording());
        TrayFallbackWindow fallback;
        const auto a = MenuBarAppearance::of(w.status, std::nullopt);
        fallback.setIcon(MenuBarIcon::icon(a));
        fallback.setStatusText(a.statusText);
        fallback.setTitle(QStringLiteral(" 1:05"));
        fallback.window()->show();
        const QImage img = render(*fallback.window());
        EXPECT_GE(img.width(), 600);
        EXPECT_TRUE(img.save(renderDir() + QStringLiteral("/fallback-window-%1.png").arg(QLatin1String(scheme.name))));

        // Every state, then the ready icon with the badge, the dot, and both.
        QList<MenuBarAppearance> icons;
        for (const AppStatus& s : {AppStatus::launching(), AppStatus::error(QString()), AppStatus::ready(),
                                   AppStatus::recording(), AppStatus::processing()}) {
            w.status.setStatus(s);
            icons << MenuBarAppearance::of(w.status, std::nullopt);
        }
        w.status.setStatus(AppStatus::ready());
        w.status.setLlmUnavailable(true);
        icons << MenuBarAppearance::of(w.status, std::nullopt);
        MenuBarAppearance badge = icons[2], dot = icons[2], both = icons[2];
        badge.cloudBadge = true;
        dot.updateDot = true;
        both.cloudBadge = both.updateDot = true;
        icons << badge << dot << both;
        const int side = 44;
        QImage sheet(icons.size() * (side + 12) + 12, side + 24, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(scheme.palette.color(QPalette::Window));
        QPainter p(&sheet);
        for (int i = 0; i < icons.size(); ++i) p.drawImage(12 + i * (side + 12), 12, MenuBarIcon::render(icons[i], side));
        p.end();
        EXPECT_TRUE(sheet.save(renderDir() + QStringLiteral("/icons-%1.png").arg(QLatin1String(scheme.name))));
    }
}

TEST(MenuRender, CardBannerAndToastStates) {
    ScopedReduceMotion motion(true);
    struct State {
        const char* name;
        std::function<void(MenuWorld&)> set;
    };
    const QString failure = QStringLiteral("Speech model could not be downloaded: the server did not answer.");
    const State states[] = {
        {"result", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::ready());
             w.status.setLastTranscription(QStringLiteral("One\nTwo\nThree\nFour\nFive\nSix\nSeven lines, cut at six."));
             w.status.showToast(QStringLiteral("Copied the last result. A toast long enough to wrap over two lines and "
                                               "then be cut at the second line of its text."));
         }},
        {"live", [](MenuWorld& w) {
             w.settings.setHotkeyName(QStringLiteral("F5"));
             w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-65));
             w.status.setStatus(AppStatus::recording());
             w.status.setLiveTranscriptionText(QStringLiteral("the words that arrive while the user speaks, several lines "
                                                              "of them so that the view must scroll to the newest words "
                                                              "at its bottom edge, and more words, and more words"));
         }},
        {"model-error", [failure](MenuWorld& w) {
             w.status.setModelLoadFailureMessage(failure);
             w.status.setStatus(AppStatus::error(failure));
         }},
        {"hotkey-error", [](MenuWorld& w) {
             w.status.setHotkeyErrorMessage(QStringLiteral("Hotkey needs Accessibility access."));
             w.status.setStatus(AppStatus::error(QStringLiteral("Hotkey needs Accessibility access.")));
         }},
        {"banners", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::ready());
             w.status.setHotkeyInactive(true);
             w.status.setActionBanner(ActionBanner{ActionBanner::Kind::languageMismatch(QStringLiteral("de")),
                                                   QStringLiteral("Recording in English — change?")});
         }},
        {"banner-llm", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::ready());
             w.status.setLlmLoading(true);
             w.status.setLlmProgress(0.42);
             w.status.setActionBanner(ActionBanner{ActionBanner::Kind::llmUnavailable(),
                                                   QStringLiteral("Language model not loaded — output stays unprocessed")});
         }},
        {"banner-mic", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::ready());
             w.status.setActionBanner(ActionBanner{ActionBanner::Kind::microphoneAccess(),
                                                   QStringLiteral("Microphone access was denied. Open System Settings to change this.")});
         }},
        {"checklist", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::launching(QStringLiteral("Preparing speech model...")));
             w.status.setLaunchPhase(LaunchPhase::compilingSpeech);
         }},
    };
    for (const Scheme& scheme : schemes()) {
        ScopedAppPalette palette(scheme.palette);
        for (const State& s : states) {
            MenuWorld w;
            s.set(w);
            MenuDropdownView menu(w.status, w.settings, w.devices.get(), {}, {}, {});
            menu.show();
            spin();
            menu.setFixedHeight(menu.heightForWidth(MenuDropdownView::menuWidth));
            const QImage img = render(menu);
            EXPECT_EQ(img.width(), 600);
            EXPECT_TRUE(img.save(renderDir() + QStringLiteral("/card-%1-%2.png").arg(QLatin1String(s.name),
                                                                                       QLatin1String(scheme.name))));
        }
    }
}
