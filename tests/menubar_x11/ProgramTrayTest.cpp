// The built program in a tray on a fresh home whose speech-model download cannot reach the
// hub: the icon turns to the warning triangle, the menu says "Error", and Ctrl+Q ends it.
#include "PrivateDisplay.h"

#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarAppearance.h"
#include "menubar/MenuBarIcon.h"
#include "formats/FormatLibrary.h"
#include "menubar/MenuDropdownView.h"
#include "menubar/MenuFormatRows.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

// What the tray shows for an appearance: our icon over the tray's background colour.
QImage expectedIcon(const AppStatus& status, const QSize& size, const QColor& background) {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager s{settings};
    s.announce = [](const QString&, int) {};
    s.setStatus(status);
    QImage img(size, QImage::Format_RGB32);
    img.fill(background);
    QPainter p(&img);
    const int side = std::min(size.width(), size.height());
    p.drawImage(QPoint((size.width() - side) / 2, (size.height() - side) / 2),
                MenuBarIcon::render(MenuBarAppearance::of(s, std::nullopt), side));
    return img;
}

// The menu as this process draws it for a status.
QImage expectedMenu(const AppStatus& status) {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager s{settings};
    s.announce = [](const QString&, int) {};
    s.setStatus(status);
    AudioDeviceManager devices{std::make_shared<FakeAudioDeviceSystem>(), QString(), [](const QString&) {}};
    // The format section as on a fresh home.
    QTemporaryDir folder;
    FormatLibrary library(settings, folder.path());
    MenuFormatRows::install({&library, {}, {}, {}});
    MenuDropdownView menu(s, settings, &devices, {}, {}, {});
    menu.adjustSize();
    const QImage image = menu.grab().toImage().convertToFormat(QImage::Format_RGB32);
    MenuFormatRows::uninstall();
    return image;
}

}  // namespace

TEST(ProgramInTray, FailedDownloadShowsTheTriangleAndErrorAndCtrlQQuits) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    auto trayer = startTrayer();
    if (!trayer) GTEST_SKIP() << "needs trayer (scripts/install-deps)";
    QTemporaryDir home;
    const QProcessEnvironment env = programEnvironment(home.path());
    // A user past onboarding, so the program starts (and fails to load its model) at once.
    const QString config = home.filePath(".config/Murmurbridge");
    ASSERT_TRUE(QDir().mkpath(config));
    QFile settings(config + QStringLiteral("/settings.json"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(QJsonDocument(QJsonObject{{"onboardingCompleted", true}}).toJson());
    settings.close();
    Helper program(QStringLiteral(MB_BINARY_DIR "/bin/murmurbridge"), {}, env);
    QByteArray output;
    const auto saw = [&](const char* fragment) {
        output += program.process().readAll();
        return output.contains(fragment);
    };
    ASSERT_TRUE(waitFor([&] { return saw("status item shown as a tray icon"); }, 15000)) << output.toStdString();
    ASSERT_TRUE(waitFor([&] { return saw("STT model load failed"); }, 30000)) << output.toStdString();
    settleFor(500);

    const QRect icon = programTrayIcon();
    ASSERT_TRUE(icon.isValid()) << "the program's icon is not in the tray";
    const QImage shown = grabScreen(icon);
    const QColor background = shown.pixelColor(0, shown.height() - 1);
    const double toError = differingShare(shown, expectedIcon(AppStatus::error(QString()), icon.size(), background));
    const double toLaunching = differingShare(shown, expectedIcon(AppStatus::launching(), icon.size(), background));
    EXPECT_LT(toError, 0.1) << "the tray does not show the warning triangle";
    EXPECT_GT(toLaunching, toError);

    ASSERT_TRUE(clickAt(icon.center()));
    QRect popover;
    ASSERT_TRUE(waitFor([&] {
        for (const QRect& r : programWindows(QStringLiteral("^Murmurbridge$")))
            if (r.width() == MenuDropdownView::menuWidth && r.height() > 100) popover = r;
        return popover.isValid();
    })) << "no popover after the click";
    settleFor(300);
    EXPECT_EQ(popover.top(), icon.bottom() + 1 + 4);
    const QImage menu = grabScreen(popover);
    const QImage errorMenu = expectedMenu(AppStatus::error(QStringLiteral("x")));
    const QImage readyMenu = expectedMenu(AppStatus::ready());
    ASSERT_EQ(menu.size(), errorMenu.size());
    EXPECT_LT(differingShare(menu, errorMenu, 60), 0.01) << "the menu does not read Error";
    EXPECT_GT(differingShare(menu, readyMenu, 60), differingShare(menu, errorMenu, 60));

    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
    ASSERT_TRUE(waitFor([&] { return program.process().state() == QProcess::NotRunning; }, 15000))
        << "Ctrl+Q did not end the program";
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0);
}
