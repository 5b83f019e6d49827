// Draws the General tab in hold and toggle mode and the History tab, under both schemes,
// into PNG files in the build folder (ui-renders/general-*.png, history-*.png) for a person
// to look at, and checks that the sections are all there and, in each picture, that no text
// is cut, no rows overlap and every text can be read.
#include "GeneralTestSupport.h"
#include "support/TestSupport.h"

#include "audio/AudioDeviceManager.h"
#include "cleanup/CustomDictionary.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/autostart/fakes/FakeLoginItemService.h"
#include "settings_window/GeneralTab.h"
#include "settings_window/HistoryTab.h"
#include "settings_window/SpeechLanguageSection.h"
#include "support/RenderChecks.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

// Runs the same walk once per colour scheme: it opens a settings window over a new settings file,
// changes the stored settings or the scroll position, and takes a picture after each change. The
// audio device list and the login service are made once and shared by both passes. The `save`
// lambda waits, grabs the window, writes the file and reports faults without ending the test, so a
// bad picture does not keep the later ones from being written. The General pictures have to come
// first, because moving to History replaces the content they are taken from.
TEST(GeneralRender, HoldAndToggleModeAndHistoryInBothSchemes) {
    MB_REQUIRE_X11();
    ScopedReduceMotion motion(true);
    const QString out = mb::test::buildPath(u"/ui-renders");
    ASSERT_TRUE(QDir().mkpath(out));
    auto system = std::make_shared<FakeAudioDeviceSystem>();
    // The uid matches the one given to the manager as the remembered choice, so the chosen
    // microphone counts as plugged in.
    system->devices = {{3, 1, QStringLiteral("usb-mic"), QStringLiteral("USB Microphone"), {}}};
    AudioDeviceManager devices(system, QStringLiteral("usb-mic"), [](const QString&) {});
    FakeLoginItemService login;
    for (const auto& [scheme, palette] : {std::pair{"light", lightPalette()}, std::pair{"dark", darkPalette()}}) {
        SCOPED_TRACE(scheme);
        ScopedAppPalette applied(palette);
        SettingsFile file;
        QTemporaryDir dir;
        CustomDictionary dictionary(dir.filePath(QStringLiteral("custom-dictionary.json")));
        dictionary.add(QStringLiteral("murmur bridge"), QStringLiteral("Murmurbridge"));
        file.settings->setInputLanguage(QStringLiteral("de"));
        ASSERT_TRUE(file.settings->setAutoSaveFolder(dir.path()));
        SettingsWindowInputs inputs;
        // The lambda holds the dictionary by reference, so the dictionary has to outlive the
        // window. It does, being declared earlier in the same block and so destroyed later.
        inputs.slots.history = [&dictionary] {
            HistoryTabInputs h;
            h.customDictionary = &dictionary;
            return new HistoryTab(h);
        };
        auto window = openGeneral(*file.settings, std::move(inputs), {&devices, &login});
        const auto save = [&](const QString& state) {
            settle(80);
            const QString name = out + QStringLiteral("/%1-%2.png").arg(state, QLatin1String(scheme));
            const QStringList faults = saveAndCheck(window.get(), window->grab().toImage(), name);
            EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n" << faults.join(QLatin1Char('\n')).toStdString();
        };
        for (const bool toggle : {false, true}) {
            // The mode changes while the window is open. The tab and its scroll area are looked up
            // again afterwards, so no pointer from the round before is relied on.
            file.settings->setHotkeyToggleMode(toggle);
            auto* tab = qobject_cast<GeneralTab*>(window->detailContent());
            ASSERT_TRUE(tab);
            EXPECT_EQ(tab->shownSections().size(), 12) << "every section, the permissions included";
            auto* scroll = tab->findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            const QString mode = toggle ? QStringLiteral("toggle") : QStringLiteral("hold");
            scroll->verticalScrollBar()->setValue(0);
            save(QStringLiteral("general-") + mode);
            // The maximum is read again for each picture because it depends on the laid-out
            // height; a maximum of 900 would give 450 here.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum() / 2);
            save(QStringLiteral("general-") + mode + QStringLiteral("-middle"));
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            save(QStringLiteral("general-") + mode + QStringLiteral("-end"));
        }
        // The language menu open under its button.
        auto* language = window->findChild<SpeechLanguageSection*>();
        ASSERT_TRUE(language);
        // Pinning Parakeet disables the rows it cannot serve, so one picture covers both enabled
        // and disabled text.
        file.settings->setSttEngineOverride(STTEngineType::parakeet);
        std::unique_ptr<QMenu> menu(language->buildMenu());
        // popup() returns at once, where exec() would block until the menu closed and leave
        // nothing to grab.
        menu->popup(window->mapToGlobal(QPoint(220, 20)));
        settle(120);
        const QString menuFile = out + QStringLiteral("/general-language-menu-%1.png").arg(QLatin1String(scheme));
        const QStringList menuFaults = saveAndCheck(menu.get(), menu->grab().toImage(), menuFile);
        EXPECT_TRUE(menuFaults.isEmpty()) << menuFaults.join(QLatin1Char('\n')).toStdString();
        // If the parent went first it would delete the menu, and the unique_ptr would then delete
        // it a second time.
        menu.reset();  // a child of the section, which goes with the tab
        file.settings->setSttEngineOverride(std::nullopt);
        file.settings->setLastSettingsTab(SettingsTabType::history);
        save(QStringLiteral("history"));
        auto* history = qobject_cast<HistoryTab*>(window->detailContent());
        ASSERT_TRUE(history);
        history->setActiveSection(HistorySection::dictionary);
        save(QStringLiteral("history-dictionary"));
    }
}
