#include "audio/AudioDeviceManager.h"
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace mb;
using Device = FakeAudioDeviceSystem::Device;

namespace {

Device mic(AudioDeviceID id, const QString& uid, const QString& name) {
    Device d;
    d.id = id;
    d.uid = uid;
    d.name = name;
    return d;
}

struct Harness {
    std::shared_ptr<FakeAudioDeviceSystem> system = std::make_shared<FakeAudioDeviceSystem>();
    QStringList persisted;
    int disconnects = 0;

    std::unique_ptr<AudioDeviceManager> make(const QString& stored = {}) {
        auto m = std::make_unique<AudioDeviceManager>(system, stored, [this](const QString& s) { persisted << s; });
        m->setOnSelectedDeviceDisconnected([this] { ++disconnects; });
        return m;
    }
};

QStringList names(const QList<AudioInputDevice>& devices) {
    QStringList n;
    for (const auto& d : devices) n << d.name;
    return n;
}

}  // namespace

TEST(AudioDeviceManager, ScanKeepsInputDevicesWithTheirFallbacksSortedByName) {
    FakeAudioDeviceSystem system;
    Device outputOnly = mic(1, "out", "Speakers");
    outputOnly.inputStreams = 0;
    Device unreadable = mic(2, "bad", "Broken");
    unreadable.inputStreams = std::nullopt;
    Device noUid = mic(3, "", "USB Mic");
    noUid.uid = std::nullopt;
    Device noName = mic(4, "n", "");
    noName.name = std::nullopt;
    Device phoneWired = mic(5, "p1", "phone");
    phoneWired.transport = AudioTransport::continuityCaptureWired;
    Device phoneWireless = mic(6, "p2", "Phone");
    phoneWireless.transport = AudioTransport::continuityCaptureWireless;
    Device builtIn = mic(7, "b", "built-in");
    builtIn.transport = 0x626c746e;  // any other transport
    Device sameNameFirst = mic(8, "s1", "Zed");
    Device sameNameSecond = mic(9, "s2", "Zed");
    system.devices = {sameNameFirst, outputOnly, unreadable, noUid, noName, phoneWired, sameNameSecond,
                      phoneWireless, builtIn};

    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto devices = AudioDeviceManager::scanInputDevices(system);
    QLocale::setDefault(previous);

    // Locale-aware order ignores case; equal names keep the system's order.
    EXPECT_EQ(names(devices), (QStringList{"built-in", "phone", "Phone", "Unknown Device", "USB Mic", "Zed", "Zed"}));
    auto byId = [&](AudioDeviceID id) {
        for (const auto& d : devices)
            if (d.id == id) return d;
        return AudioInputDevice{};
    };
    EXPECT_EQ(byId(3).uid, "");
    EXPECT_EQ(byId(4).name, "Unknown Device");
    EXPECT_TRUE(byId(5).isIPhone);
    EXPECT_TRUE(byId(6).isIPhone);
    EXPECT_FALSE(byId(7).isIPhone);
    EXPECT_FALSE(byId(3).isIPhone);  // transport unreadable
    EXPECT_EQ(devices[5].id, 8u);
    EXPECT_EQ(devices[6].id, 9u);

    system.deviceListFails = true;
    EXPECT_TRUE(AudioDeviceManager::scanInputDevices(system).isEmpty());
}

TEST(AudioDeviceManager, StartsWithThePersistedChoicePersistedAgain) {
    Harness h;
    h.system->devices = {mic(10, "usb", "USB Mic")};

    auto attached = h.make("usb");
    EXPECT_EQ(h.persisted, QStringList{"usb"});
    EXPECT_EQ(attached->selectedDeviceID(), 10u);
    EXPECT_TRUE(attached->selectedDeviceWasPresent());
    EXPECT_TRUE(attached->hasDeviceListListener());

    auto stale = h.make("gone");
    EXPECT_EQ(stale->selectedDeviceID(), std::nullopt);
    EXPECT_FALSE(stale->selectedDeviceWasPresent());
    EXPECT_EQ(h.disconnects, 0);
}

TEST(AudioDeviceManager, SelectedDeviceIDAnswersTheFirstListedMatch) {
    Harness h;
    h.system->devices = {mic(21, "dup", "B"), mic(20, "dup", "A"), mic(22, "other", "C")};
    auto m = h.make();
    EXPECT_EQ(m->selectedDeviceID(), std::nullopt);  // empty choice: the default input
    m->setSelectedDeviceUID("dup");
    EXPECT_EQ(m->selectedDeviceID(), 20u);  // "A" sorts first
}

TEST(AudioDeviceManager, WritingTheChoicePersistsEveryTimeAndNotifiesOnlyOnChange) {
    Harness h;
    h.system->devices = {mic(1, "usb", "USB Mic")};
    auto m = h.make();
    QSignalSpy changed(m.get(), &AudioDeviceManager::selectedDeviceUIDChanged);

    m->setSelectedDeviceUID("usb");
    m->setSelectedDeviceUID("usb");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(h.persisted, (QStringList{"", "usb", "usb"}));

    m->setSelectedDeviceUID("not-attached");
    EXPECT_FALSE(m->selectedDeviceWasPresent());
    EXPECT_EQ(h.disconnects, 0);
}

TEST(AudioDeviceManager, UnpluggingTheChosenDeviceReportsOnceAndReplugReportsNothing) {
    Harness h;
    h.system->devices = {mic(1, "usb", "USB Mic"), mic(2, "int", "Internal")};
    auto m = h.make("usb");
    QSignalSpy listChanged(m.get(), &AudioDeviceManager::inputDevicesChanged);

    h.system->devices = {mic(2, "int", "Internal")};
    m->refreshDevices();
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_EQ(m->selectedDeviceUID(), "usb");  // the choice survives
    EXPECT_EQ(m->selectedDeviceID(), std::nullopt);

    m->refreshDevices();  // nothing changed
    h.system->devices = {mic(2, "int", "Internal"), mic(3, "bt", "Headset")};
    m->refreshDevices();
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_EQ(listChanged.count(), 2);

    h.system->devices.push_back(mic(4, "usb", "USB Mic"));
    m->refreshDevices();
    EXPECT_EQ(h.disconnects, 1);
    EXPECT_EQ(m->selectedDeviceID(), 4u);  // back under a new id

    m->setSelectedDeviceUID("");  // the default input: a choice, not a loss
    m->refreshDevices();
    EXPECT_EQ(h.disconnects, 1);
}

TEST(AudioDeviceManager, ListChangesRescanInAMainThreadTaskWhileTheManagerLives) {
    Harness h;
    h.system->devices = {mic(1, "usb", "USB Mic")};
    auto m = h.make("usb");
    ASSERT_EQ(h.system->listenerCount(), 1u);

    h.system->devices.clear();
    h.system->notifyDeviceListChanged();
    EXPECT_EQ(m->inputDevices().size(), 1);  // not synchronously
    QCoreApplication::processEvents();
    EXPECT_TRUE(m->inputDevices().isEmpty());
    EXPECT_EQ(h.disconnects, 1);

    h.system->notifyDeviceListChanged();  // a pending rescan, then the manager goes away
    m.reset();
    EXPECT_EQ(h.system->listenerCount(), 0u);
    QCoreApplication::processEvents();
}
