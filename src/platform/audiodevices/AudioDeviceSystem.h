#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace mb {

// A device id of the audio layer: valid while the device stays attached.
using AudioDeviceID = uint32_t;

// Transport codes of a phone used as a microphone from another device ("ccwd", "ccwr").
// No Linux backend reports them; they are kept so the device list treats every system alike.
namespace AudioTransport {
constexpr uint32_t continuityCaptureWired = 0x63637764;
constexpr uint32_t continuityCaptureWireless = 0x63637772;
}  // namespace AudioTransport

// The machine's audio devices as the device list reads them: the ids, whether a device
// has input streams, and its properties. Every read may fail; a failure is nullopt and
// is never logged here. Used from the main thread.
class AudioDeviceSystem {
public:
    using ListenerToken = int;

    virtual ~AudioDeviceSystem() = default;

    // Every device the system knows, in the system's order.
    virtual std::optional<std::vector<AudioDeviceID>> deviceIDs() = 0;
    // How many input streams the device has.
    virtual std::optional<uint32_t> inputStreamCount(AudioDeviceID id) = 0;
    // The persistent unique id; nullopt when the device has none or it cannot be read.
    virtual std::optional<QString> deviceUID(AudioDeviceID id) = 0;
    // The device's name; nullopt when it has none or it cannot be read.
    virtual std::optional<QString> deviceName(AudioDeviceID id) = 0;
    virtual std::optional<uint32_t> transportType(AudioDeviceID id) = 0;

    // Calls the listener on the main thread after each change of the device list.
    virtual ListenerToken addDeviceListListener(std::function<void()> listener) = 0;
    virtual void removeDeviceListListener(ListenerToken token) = 0;
};

}  // namespace mb
