// The built program: its settings window opens on the stored Formats tab, an empty format
// made there lands in "formats.json", and the next run of the program keeps it.
#include "PrivateDisplay.h"
#include "support/TestSupport.h"

#include "formats/FormatLibrary.h"
#include "settings_window/FormatManagerTab.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

QList<QString> storedUserFormatNames(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString error;
    const std::optional<FormatLibrary::FileContent> content = FormatLibrary::decodeFile(f.readAll(), error);
    QList<QString> names;
    if (content)
        for (const OutputFormat& format : content->userFormats) names << format.name;
    return names;
}

// One run of the program: the tray icon, its menu, Ctrl+, and an Alt-click on "+ New…".
void runAndCreateEmptyFormat(const QProcessEnvironment& env, const QString& formatsFile, int expectedCount) {
    Helper program(mb::test::buildPath(u"/bin/murmurbridge"), {}, env);
    QByteArray output;
    const auto saw = [&](const char* fragment) {
        output += program.process().readAll();
        return output.contains(fragment);
    };
    ASSERT_TRUE(waitFor([&] { return saw("status item shown as a tray icon"); }, 15000)) << output.toStdString();
    settleFor(500);
    const QRect icon = programTrayIcon();
    ASSERT_TRUE(icon.isValid()) << "the program's icon is not in the tray";
    ASSERT_TRUE(clickAt(icon.center()));
    settleFor(600);
    ASSERT_TRUE(xdotool({"key", "ctrl+comma"}));
    QRect window;
    ASSERT_TRUE(waitFor([&] {
        for (const QRect& r : programWindows(QStringLiteral("Settings.*Formats$")))
            if (r.width() == 700 && r.height() == 600) window = r;
        return window.isValid();
    }, 10000)) << "the settings window did not open on the Formats tab\n" << output.toStdString();
    settleFor(500);
    // "+ New…" spans the foot of the list, which starts after the 200-point sidebar.
    const QPoint create(window.left() + 200 + FormatManagerTab::listWidth / 2, window.bottom() - 18);
    ASSERT_TRUE(xdotool({"mousemove", "--sync", QString::number(create.x()), QString::number(create.y()), "keydown",
                         "alt", "click", "1", "keyup", "alt"}));
    ASSERT_TRUE(waitFor([&] { return storedUserFormatNames(formatsFile).size() == expectedCount; }, 5000))
        << "formats.json holds " << storedUserFormatNames(formatsFile).size() << " user formats";
    for (const QString& name : storedUserFormatNames(formatsFile)) EXPECT_EQ(name, "New Format");
}

}  // namespace

TEST(ProgramFormatsTab, OpensOnTheFormatsTabAndItsEditsSurviveARestart) {
    MB_REQUIRE_PRIVATE_DISPLAY();
    auto trayer = startTrayer();
    if (!trayer) GTEST_SKIP() << "needs trayer (scripts/install-deps)";
    QTemporaryDir home;
    const QProcessEnvironment env = programEnvironment(home.path());
    // A user past onboarding who last looked at the Formats tab.
    ASSERT_TRUE(writeProgramSettings(home.path(), {{"onboardingCompleted", true},
                                                   {"lastSettingsTab", "Formats"},
                                                   {"formatAssistantHintDismissed", true}}));
    const QString formatsFile = home.filePath(".local/share/Murmurbridge/formats.json");

    runAndCreateEmptyFormat(env, formatsFile, 1);
    if (HasFatalFailure()) return;
    // The next run reads the first format back: its own write holds both.
    runAndCreateEmptyFormat(env, formatsFile, 2);
}
