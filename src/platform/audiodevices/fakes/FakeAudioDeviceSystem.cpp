/*
 * Answers device queries from the public devices vector, which a test fills and may change between
 * calls. Each per-device read goes through find(), and an unknown id gives the same nullopt as a
 * read set to fail. Changing the vector notifies nobody; the test calls notifyDeviceListChanged()
 * itself.
 */
#include "platform/audiodevices/fakes/FakeAudioDeviceSystem.h"

namespace mb {

// The first match wins when ids repeat. The pointer holds only until devices is changed.
const FakeAudioDeviceSystem::Device* FakeAudioDeviceSystem::find(AudioDeviceID id) const {
    for (const Device& d : devices)
        if (d.id == id) return &d;
    return nullptr;
}

std::optional<std::vector<AudioDeviceID>> FakeAudioDeviceSystem::deviceIDs() {
    if (deviceListFails) return std::nullopt;
    std::vector<AudioDeviceID> ids;
    for (const Device& d : devices) ids.push_back(d.id);
    return ids;
}

std::optional<uint32_t> FakeAudioDeviceSystem::inputStreamCount(AudioDeviceID id) {
    const Device* d = find(id);
    return d ? d->inputStreams : std::nullopt;
}

std::optional<QString> FakeAudioDeviceSystem::deviceUID(AudioDeviceID id) {
    const Device* d = find(id);
    return d ? d->uid : std::nullopt;
}

std::optional<QString> FakeAudioDeviceSystem::deviceName(AudioDeviceID id) {
    const Device* d = find(id);
    return d ? d->name : std::nullopt;
}

std::optional<uint32_t> FakeAudioDeviceSystem::transportType(AudioDeviceID id) {
    const Device* d = find(id);
    return d ? d->transport : std::nullopt;
}

AudioDeviceSystem::ListenerToken FakeAudioDeviceSystem::addDeviceListListener(std::function<void()> listener) {
    const ListenerToken token = next_++;
    listeners_[token] = std::move(listener);
    return token;
}

void FakeAudioDeviceSystem::removeDeviceListListener(ListenerToken token) { listeners_.erase(token); }

void FakeAudioDeviceSystem::notifyDeviceListChanged() {
    // Iterates over a copy so that a listener may add or remove listeners while it runs. One
    // removed during the round is still called in it.
    auto copy = listeners_;
    for (auto& [token, listener] : copy) listener();
}

}  // namespace mb
