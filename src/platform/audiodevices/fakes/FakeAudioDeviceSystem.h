#pragma once

#include "platform/audiodevices/AudioDeviceSystem.h"

#include <map>

namespace mb {

// A device list held in memory, for tests of its readers.
class FakeAudioDeviceSystem : public AudioDeviceSystem {
public:
    struct Device {
        AudioDeviceID id = 0;
        std::optional<uint32_t> inputStreams = 1;  // nullopt: the read fails
        std::optional<QString> uid;
        std::optional<QString> name;
        std::optional<uint32_t> transport;
    };

    std::vector<Device> devices;
    bool deviceListFails = false;

    std::optional<std::vector<AudioDeviceID>> deviceIDs() override;
    std::optional<uint32_t> inputStreamCount(AudioDeviceID id) override;
    std::optional<QString> deviceUID(AudioDeviceID id) override;
    std::optional<QString> deviceName(AudioDeviceID id) override;
    std::optional<uint32_t> transportType(AudioDeviceID id) override;
    ListenerToken addDeviceListListener(std::function<void()> listener) override;
    void removeDeviceListListener(ListenerToken token) override;

    // Tells every listener that the list changed, as the system would.
    void notifyDeviceListChanged();
    size_t listenerCount() const { return listeners_.size(); }

private:
    const Device* find(AudioDeviceID id) const;
    std::map<ListenerToken, std::function<void()>> listeners_;
    ListenerToken next_ = 1;
};

}  // namespace mb
