// Draws the menu for every status and capture mode, the no-tray window and the icon of every
// state, in both schemes, into PNG files in the build folder (menubar-renders/) for a person
// to look at; and checks in each picture of the menu that no text is cut, no rows overlap and
// every text can be read, and that the status dot and the delivery line's symbol are those
// of the status and the capture mode; and on the sheet of icons that each stands out from
// the window and that the badge and the dot show.
#include "MenuBarTestSupport.h"
#include "support/TestSupport.h"

#include "menubar/DeliveryExplanationRow.h"
#include "menubar/MenuBarIcon.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/StatusBarSection.h"
#include "platform/tray/TrayFallbackWindow.h"
#include "support/RenderChecks.h"
#include "ui/SymbolView.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// A palette with the name that goes into the picture's file name. Two schemes with the same name
// would overwrite each other's pictures.
struct Scheme {
    const char* name;
    QPalette palette;
};

QList<Scheme> schemes() { return {{"light", lightPalette()}, {"dark", darkPalette()}}; }

// Creates the folder on every call, which does no harm when it exists, so each test can run alone
// and in any order.
QString renderDir() {
    const QString dir = mb::test::buildPath(u"/menubar-renders");
    QDir().mkpath(dir);
    return dir;
}

// A widget whose height depends on its width keeps the size the caller gave it, because
// adjustSize() would replace it. Other widgets are first fitted to their content. For a menu the
// caller must therefore fix the height before calling this.
QImage render(QWidget& w) {
    if (!w.hasHeightForWidth()) w.adjustSize();
    return renderAtTwice(&w);
}

// Saves the picture and fails the test on what it shows wrongly.
void saveChecked(const QWidget& w, const QImage& img, const QString& file) {
    // The faults come back as a list and are printed one to a line under the file name. EXPECT
    // rather than ASSERT lets the test go on to the remaining pictures.
    const QStringList faults = saveAndCheck(&w, img, file);
    EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace

TEST(MenuRender, DropdownPerStatusAndMode) {
    // Set before the first menu is built and held to the end of the test, so every picture is
    // taken under the same motion setting.
    ScopedReduceMotion motion(true);
    // One status to draw and the dot colour it must give. The colour is kept as a theme token and
    // resolved against the menu when it is compared, so one table serves the light and the dark
    // scheme.
    struct State {
        const char* name;
        AppStatus status;
        bool llmUnavailable;
        const ThemeColor& dot;
    };
    // The two ready rows differ just in llmUnavailable, which turns the dot from success to
    // warning. Some states share a colour: launching and processing use pending, recording and
    // ready-warning use warning. The dot alone therefore does not tell every status apart.
    const State states[] = {
        {"launching", AppStatus::launching(QStringLiteral("Downloading speech model...")), false, ThemeTokens::pending()},
        {"error", AppStatus::error(QStringLiteral("failed")), false, ThemeTokens::error()},
        {"ready", AppStatus::ready(), false, ThemeTokens::success()},
        {"ready-warning", AppStatus::ready(), true, ThemeTokens::warning()},
        {"recording", AppStatus::recording(), false, ThemeTokens::warning()},
        {"processing", AppStatus::processing(), false, ThemeTokens::pending()}};
    for (const Scheme& scheme : schemes()) {
        // Must be in place before the menu is built and outlive it, since the expected colours are
        // resolved against the menu.
        ScopedAppPalette palette(scheme.palette);
        for (const State& s : states)
            for (RecordingMode mode : {RecordingMode::talk, RecordingMode::meeting}) {
                // A new world for each picture, so no status, mode or warning carries over from
                // the one before.
                MenuWorld w;
                w.settings.setHotkeyName(QStringLiteral("Right Alt"));
                w.status.setRecordingMode(mode);
                // 3725 s is 1 h 2 min 5 s, so an elapsed time in the picture is past the hour. The
                // value is set for every status, not just for recording.
                w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-3725));
                w.status.setStatus(s.status);
                w.status.setLlmUnavailable(s.llmUnavailable);
                MenuCommands commands;
                // Reported as available in both modes, so the talk and the session pictures differ
                // by the mode alone.
                commands.sessionCaptureAvailable = [] { return true; };
                MenuDropdownView menu(w.status, w.settings, w.devices.get(), commands, {}, {});
                menu.show();
                // The height is worked out for the menu's own width and then fixed. This has to
                // come before render(), which does not resize a widget that has height for width.
                menu.setFixedHeight(menu.heightForWidth(MenuDropdownView::menuWidth));
                const QImage img = render(menu);
                // The picture has two pixels for each unit of the widget, so 600 stands for a menu
                // 300 wide.
                EXPECT_EQ(img.width(), 600);
                // Six states, two modes and two schemes give 24 files, for example
                // menu-ready-warning-session-dark.png. Status, mode and scheme must all stay in
                // the name, or later pictures replace earlier ones.
                const QString file = renderDir() + QStringLiteral("/menu-%1-%2-%3.png")
                                                       .arg(QLatin1String(s.name),
                                                            mode == RecordingMode::talk ? "talk" : "session",
                                                            QLatin1String(scheme.name));
                SCOPED_TRACE(file.toStdString());
                saveChecked(menu, img, file);
                auto* section = menu.findChild<StatusBarSection*>();
                // ASSERT, because the section is dereferenced right after. It ends the whole test,
                // so the pictures still to come are not drawn.
                ASSERT_TRUE(section);
                // The dot is the section's one 8 × 8 child.
                const QWidget* dot = nullptr;
                // The dot is found by size and visibility, not by name. If its size changes, or a
                // second visible child of 8 × 8 is added, this search must change too; with two
                // matches the last one wins.
                for (const QWidget* child : section->findChildren<QWidget*>())
                    if (child->size() == QSize(8, 8) && child->isVisibleTo(&menu)) dot = child;
                ASSERT_TRUE(dot);
                // The colour is read from the picture, so a dot that holds the right colour but
                // paints another one fails.
                const QColor painted = paintedFill(&menu, img, dot);
                EXPECT_TRUE(sameColor(painted, s.dot.in(&menu))) << painted.name().toStdString();
                auto* delivery = menu.findChild<DeliveryExplanationRow*>();
                ASSERT_TRUE(delivery);
                const auto* symbol = delivery->findChild<SymbolView*>();
                ASSERT_TRUE(symbol);
                // The symbol's name shows that the right one was chosen; the next check shows that
                // it reached the picture in the muted text colour.
                EXPECT_EQ(symbol->symbol(), mode == RecordingMode::talk ? QStringLiteral("text.cursor") : QStringLiteral("macwindow"));
                EXPECT_TRUE(drawsColor(&menu, img, symbol, ThemeTokens::textMuted().in(&menu)));
            }
    }
}

TEST(MenuRender, FallbackWindowAndIconStates) {
    for (const Scheme& scheme : schemes()) {
        ScopedAppPalette palette(scheme.palette);
        MenuWorld w;
        w.status.setIsToggleMode(true);
        // 65 s is 1:05, the same time as the title given to the window below. That title is a
        // fixed text and is not computed from this start time.
        w.status.setRecordingStartTime(QDateTime::currentDateTimeUtc().addSecs(-65));
        w.status.setStatus(AppStatus::recording());
        TrayFallbackWindow fallback;
        // Taken after mode, start time and status are set, because icon and status text are both
        // read from this one value.
        const auto a = MenuBarAppearance::of(w.status, std::nullopt);
        fallback.setIcon(MenuBarIcon::icon(a));
        fallback.setStatusText(a.statusText);
        fallback.setTitle(QStringLiteral(" 1:05"));
        fallback.window()->show();
        const QImage img = render(*fallback.window());
        // A lower bound, unlike the menu's exact 600: this test fixes no width for the window.
        EXPECT_GE(img.width(), 600);
        saveChecked(*fallback.window(), img, renderDir() + QStringLiteral("/fallback-window-%1.png").arg(QLatin1String(scheme.name)));

        // Every state with its symbol and colour (the desktop's text colour for a template
        // image), then the ready icon with the badge, the dot, and both.
        struct IconState {
            AppStatus status;
            bool llmUnavailable;
            const char* symbol;
            QColor color;
        };
        const QColor text = scheme.palette.color(QPalette::WindowText);
        const IconState states[] = {
            {AppStatus::launching(), false, "arrow.down.circle", text},
            {AppStatus::error(QString()), false, "exclamationmark.triangle.fill", text},
            {AppStatus::ready(), false, "mic.circle", text},
            {AppStatus::recording(), false, "mic.circle.fill", QColor(0xFF3B30)},
            {AppStatus::processing(), false, "hourglass", text},
            {AppStatus::ready(), true, "mic.circle",
             ThemeTokens::warning().resolve(ThemeTokens::appearanceOf(scheme.palette))},
        };
        QList<MenuBarAppearance> icons;
        // The appearances are appended in the order of the table, and the code below relies on it:
        // index 2 is the plain ready icon. A row inserted before it shifts every index used
        // further down.
        for (const IconState& s : states) {
            SCOPED_TRACE(s.symbol);
            w.status.setStatus(s.status);
            w.status.setLlmUnavailable(s.llmUnavailable);
            icons << MenuBarAppearance::of(w.status, std::nullopt);
            EXPECT_EQ(icons.back().symbol, QLatin1String(s.symbol));
            // Looks for the colour in the drawn icon, so a right symbol name with a wrong tint
            // still fails.
            EXPECT_TRUE(hasColor(MenuBarIcon::render(icons.back(), 44), s.color)) << s.color.name().toStdString();
        }
        w.status.setLlmUnavailable(false);
        // Three copies of the plain ready icon, so each differs from it just by the flags set
        // here. Appended after the six states, they become icons 6 (badge), 7 (dot) and 8 (both).
        MenuBarAppearance badge = icons[2], dot = icons[2], both = icons[2];
        badge.cloudBadge = true;
        dot.updateDot = true;
        both.cloudBadge = both.updateDot = true;
        icons << badge << dot << both;
        const int side = 44;
        // Nine icons in one row, each 44 wide with a gap of 12 before it and one more gap at the
        // end: 9 × 56 + 12 = 516 wide and 44 + 24 = 68 high.
        QImage sheet(icons.size() * (side + 12) + 12, side + 24, QImage::Format_ARGB32_Premultiplied);
        sheet.fill(scheme.palette.color(QPalette::Window));
        QPainter p(&sheet);
        for (int i = 0; i < icons.size(); ++i) p.drawImage(12 + i * (side + 12), 12, MenuBarIcon::render(icons[i], side));
        // Painting must be finished before the sheet is saved and its cells are copied.
        p.end();
        EXPECT_TRUE(sheet.save(renderDir() + QStringLiteral("/icons-%1.png").arg(QLatin1String(scheme.name))));
        // On the sheet each icon stands out from the window as a symbol must, and the badge,
        // the dot and both each change the ready icon.
        const QColor window = scheme.palette.color(QPalette::Window);
        QList<QImage> cells;
        for (int i = 0; i < icons.size(); ++i) {
            SCOPED_TRACE(i);
            // The same arithmetic as in the drawing loop; icon 2 starts at 12 + 2 × 56 = 124. The
            // two must change together, or a cell would cut across two icons.
            const QRect cell(12 + i * (side + 12), 12, side, side);
            cells << sheet.copy(cell);
            const QColor ink = inkColor(sheet, cell, window);
            // An invalid colour means that nothing in the cell differs from the window, and a
            // contrast ratio would then have no meaning.
            ASSERT_TRUE(ink.isValid()) << "nothing drawn";
            // The limit comes from the default PictureChecks, so it is not repeated here as a
            // number.
            EXPECT_GE(contrastRatio(ink, window), PictureChecks{}.symbolContrast) << ink.name().toStdString();
        }
        // The images are compared by content, so this shows that the badge or dot changes the
        // picture, not that it looks right; that is left to the person who looks at the sheet.
        const QImage& ready = cells[2];
        EXPECT_NE(cells[6], ready) << "the badge";
        EXPECT_NE(cells[7], ready) << "the dot";
        // The combined icon is compared with both single ones: were the dot lost under the badge,
        // cell 8 would equal cell 6.
        EXPECT_NE(cells[8], cells[6]) << "both: the dot beside the badge";
        EXPECT_NE(cells[8], cells[7]) << "both: the badge beside the dot";
    }
}

TEST(MenuRender, CardBannerAndToastStates) {
    ScopedReduceMotion motion(true);
    // A named scene. The function fills a new world before the menu is built from it.
    struct State {
        const char* name;
        std::function<void(MenuWorld&)> set;
    };
    // The same text serves as the failure message and as the error status. The card compares the
    // two to tell a failed model load from other errors, so they must stay equal.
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
             // The inactive hotkey and the action banner are set together, so this picture shows
             // how the menu copes with both at once.
             w.status.setHotkeyInactive(true);
             w.status.setActionBanner(ActionBanner{ActionBanner::Kind::languageMismatch(QStringLiteral("de")),
                                                   QStringLiteral("Recording in English — change?")});
         }},
        {"banner-llm", [](MenuWorld& w) {
             w.status.setStatus(AppStatus::ready());
             w.status.setLlmLoading(true);
             // A fraction, not a percentage: 0.42 is written as 42%.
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
        // Eight scenes in two schemes give 16 pictures.
        for (const State& s : states) {
            MenuWorld w;
            s.set(w);
            MenuDropdownView menu(w.status, w.settings, w.devices.get(), {}, {}, {});
            menu.show();
            // Pending events run before the height is measured, so the fixed height fits the
            // content as it stands after them.
            spin();
            menu.setFixedHeight(menu.heightForWidth(MenuDropdownView::menuWidth));
            const QImage img = render(menu);
            EXPECT_EQ(img.width(), 600);
            saveChecked(menu, img, renderDir() + QStringLiteral("/card-%1-%2.png").arg(QLatin1String(s.name), QLatin1String(scheme.name)));
        }
    }
}
