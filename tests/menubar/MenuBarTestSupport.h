/*
 * Builds the surroundings that the menu tests share: settings kept in memory, a status over them,
 * a device manager over a fake device system, and on top a menu bar manager with a fake tray icon.
 * The world must be created first and outlive the menu bar, which keeps a reference to it. Changes
 * are made through the world's status, then spin() lets the queued updates run before the results
 * are read.
 */
#pragma once

#include "audio/AudioDeviceManager.h"
#include "menubar/MenuBarManager.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/tray/fakes/FakeTrayIcon.h"
#include "settings/AppSettings.h"
#include "settings/StatusManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <memory>

namespace mb::test {

// The shared objects the menu reads, with nothing spoken aloud.
struct MenuWorld {
    InMemoryUserDefaults defaults;
    AppSettings settings{defaults};
    StatusManager status{settings};
    std::shared_ptr<FakeAudioDeviceSystem> deviceSystem = std::make_shared<FakeAudioDeviceSystem>();
    std::unique_ptr<AudioDeviceManager> devices;

    MenuWorld() {
        status.announce = [](const QString&, int) {};
        devices = std::make_unique<AudioDeviceManager>(deviceSystem, QString(), [](const QString&) {});
    }
};

// A manager over a fake tray icon, started as the application object starts it.
struct FakeMenuBar {
    MenuWorld& world;
    // Not owned: the manager owns the fake, so this pointer is good only as long as the manager
    // lives.
    FakeTrayIcon* icon = nullptr;
    std::unique_ptr<MenuBarManager> manager;
    int activations = 0;
    bool appActive = false;

    // The functions given to the manager hold this object's address, so it must not be copied or
    // moved.
    explicit FakeMenuBar(MenuWorld& w, MenuCommands commands = {}) : world(w) {
        manager = std::make_unique<MenuBarManager>(world.status, world.settings, world.devices.get(),
                                                   std::move(commands), [this] {
                                                       auto fake = std::make_unique<FakeTrayIcon>();
                                                       icon = fake.get();
                                                       return fake;
                                                   });
        // The build and the two hooks are set before start(), so that the manager already uses
        // them when it first runs.
        manager->runningBuild = QStringLiteral("100");
        manager->isApplicationActive = [this] { return appActive; };
        manager->activateWindow = [this](QWidget*) { ++activations; };
        manager->start();
    }
};

// Lets queued work of the main thread run.
inline void spin(int ms = 0) {
    // The check comes after the pass, so even spin(0) handles events once.
    QElapsedTimer t;
    t.start();
    do QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    while (t.elapsed() < ms);
}

}  // namespace mb::test
