#include "platform/audiodevices/QtAudioDeviceSystem.h"
#include "support/sound/TestSoundServer.h"

#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace mb;
using namespace mb::test;

namespace {

std::optional<AudioDeviceID> findMicrophone(QtAudioDeviceSystem& system) {
    for (AudioDeviceID id : system.deviceIDs().value_or(std::vector<AudioDeviceID>{}))
        if (system.deviceUID(id) == QString::fromUtf8(SoundServer::microphoneDeviceId())) return id;
    return std::nullopt;
}

}  // namespace

TEST(QtAudioDeviceRegistry, KeepsAnIdWhileTheDeviceStaysAndGivesANewOneWhenItReturns) {
    QtAudioDeviceRegistry registry;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    if (inputs.isEmpty()) GTEST_SKIP() << "no input device on this machine";
    const auto first = registry.refresh(inputs);
    EXPECT_EQ(registry.refresh(inputs), first);
    EXPECT_EQ(registry.idOf(inputs[0].id()), first[0]);
    EXPECT_EQ(registry.device(first[0])->id(), inputs[0].id());

    registry.refresh({});
    EXPECT_FALSE(registry.device(first[0]));
    const auto again = registry.refresh(inputs);
    EXPECT_NE(again[0], first[0]);
}

TEST(QtAudioDeviceSystem, ListsTheSoundServersMicrophoneAndFollowsItsRemoval) {
    MB_REQUIRE_SOUND_SERVER();
    SoundServer::Turn turn;
    QtAudioDeviceSystem system;
    const auto id = findMicrophone(system);
    ASSERT_TRUE(id) << "the test microphone is not listed";
    EXPECT_EQ(system.deviceName(*id), "Murmurbridge Test Microphone");
    EXPECT_EQ(system.inputStreamCount(*id), 1u);
    EXPECT_EQ(system.transportType(*id), std::nullopt);
    EXPECT_EQ(findMicrophone(system), id);  // the same id on the next scan

    int changes = 0;
    const auto token = system.addDeviceListListener([&] { ++changes; });
    ASSERT_TRUE(SoundServer::unplugMicrophone());
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes > 0; }, 10000));
    EXPECT_FALSE(findMicrophone(system));
    EXPECT_FALSE(system.deviceUID(*id));

    const int before = changes;
    ASSERT_TRUE(SoundServer::plugMicrophone());
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes > before; }, 10000));
    const auto back = findMicrophone(system);
    ASSERT_TRUE(back);
    EXPECT_NE(*back, *id);
    system.removeDeviceListListener(token);
}
