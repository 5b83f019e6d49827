// Draws the settings window on every tab, and the About page with its licences open, under
// both schemes into PNG files in the build folder (ui-renders/settings-*.png), for a person
// to look at, and checks in each picture the window's own background and sidebar and that no
// text is cut, no rows overlap and every text can be read.
#include "platform/xsupport/X11TestSupport.h"

#include "cleanup/CustomDictionary.h"
#include "platform/defaults/UserDefaults.h"
#include "settings/AppSettings.h"
#include "settings_window/AboutTab.h"
#include "settings_window/SectionHeading.h"
#include "settings_window/SettingsWindow.h"
#include "support/RenderChecks.h"
#include "support/TestSupport.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

TEST(SettingsWindowRender, EveryTabInBothSchemes) {
    MB_REQUIRE_X11();
    ScopedReduceMotion motion(true);
    const QString out = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(out));
    struct Scheme {
        const char* name;
        QPalette palette;
        QColor background, surface;
    };
    const Scheme schemes[] = {{"light", lightPalette(), QColor(0xFFFFFF), QColor(0xF5F5F5)},
                              {"dark", darkPalette(), QColor(0x1E1E1E), QColor(0x2A2A2A)}};
    for (const Scheme& s : schemes) {
        SCOPED_TRACE(s.name);
        ScopedAppPalette scheme(s.palette);
        QTemporaryDir dir;
        InMemoryUserDefaults defaults;
        AppSettings settings(defaults);
        CustomDictionary dictionary(dir.filePath(QStringLiteral("custom-dictionary.json")));
        dictionary.add(QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge"));
        SettingsWindowInputs inputs;
        inputs.customDictionary = &dictionary;
        // Two stand-in sections show the heading style and the divider between groups.
        inputs.slots.general[GeneralSection::pushToTalkKey] = [](const GeneralSectionInputs&) {
            return new SectionHeading(QStringLiteral("Push-to-Talk Key"), QStringLiteral("Hold this key to dictate."));
        };
        inputs.slots.general[GeneralSection::speechLanguage] = [](const GeneralSectionInputs&) {
            return new SectionHeading(QStringLiteral("Speech Language"), QStringLiteral("The language you speak."));
        };
        SettingsWindow window(settings, std::move(inputs));
        window.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const auto save = [&](const QString& state) {
            settle(60);
            const QImage img = window.grab().toImage();
            EXPECT_TRUE(sameColor(img.pixelColor(img.width() - 30, img.height() - 6), s.background)) << state.toStdString();
            EXPECT_TRUE(sameColor(img.pixelColor(100, img.height() - 6), s.surface)) << state.toStdString();
            const QString file = out + QStringLiteral("/settings-%1-%2.png").arg(state, QLatin1String(s.name));
            const QStringList faults = saveAndCheck(&window, img, file);
            EXPECT_TRUE(faults.isEmpty()) << file.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
        };
        for (SettingsTabType tab : allSettingsTabTypes()) {
            settings.setLastSettingsTab(tab);
            save(settingsTabTypeRawValue(tab).toLower());
        }
        settings.setLastSettingsTab(SettingsTabType::about);
        auto* about = window.findChild<AboutTab*>();
        ASSERT_TRUE(about);
        about->toggleLicenses();
        save(QStringLiteral("about-licenses"));
        auto* scroll = window.detailContent()->findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        save(QStringLiteral("about-licenses-end"));
    }
}
