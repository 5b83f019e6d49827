#include "audio/AudioDeviceManager.h"

#include <QCollator>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace mb {

AudioDeviceManager::AudioDeviceManager(std::shared_ptr<AudioDeviceSystem> system, const QString& persistedSelection,
                                       std::function<void(const QString&)> persist, QObject* parent)
    : QObject(parent), persistSelection(std::move(persist)), system_(std::move(system)) {
    // Through the setter: the choice is persisted once more and starts absent against the empty list.
    setSelectedDeviceUID(persistedSelection);
    updateDevices(scanInputDevices(*system_));
    installDeviceListListener();
}

AudioDeviceManager::~AudioDeviceManager() { removeDeviceListListener(); }

void AudioDeviceManager::setSelectedDeviceUID(const QString& uid) {
    const bool changed = uid != selectedDeviceUID_;
    selectedDeviceUID_ = uid;
    if (persistSelection) persistSelection(uid);
    selectedDeviceWasPresent_ = selectedDeviceID().has_value();
    if (changed) Q_EMIT selectedDeviceUIDChanged();
}

std::optional<AudioDeviceID> AudioDeviceManager::selectedDeviceID() const {
    if (selectedDeviceUID_.isEmpty()) return std::nullopt;
    for (const AudioInputDevice& d : inputDevices_)
        if (d.uid == selectedDeviceUID_) return d.id;
    return std::nullopt;
}

void AudioDeviceManager::setOnSelectedDeviceDisconnected(std::function<void()> callback) {
    onSelectedDeviceDisconnected_ = std::move(callback);
    Q_EMIT onSelectedDeviceDisconnectedChanged();
}

QList<AudioInputDevice> AudioDeviceManager::scanInputDevices(AudioDeviceSystem& system) {
    const auto ids = system.deviceIDs();
    if (!ids) return {};
    QList<AudioInputDevice> devices;
    for (const AudioDeviceID id : *ids) {
        const auto streams = system.inputStreamCount(id);
        if (!streams || *streams == 0) continue;  // output only, or unreadable
        AudioInputDevice d;
        d.id = id;
        d.uid = system.deviceUID(id).value_or(QString());
        d.name = system.deviceName(id).value_or(QStringLiteral("Unknown Device"));
        const auto transport = system.transportType(id);
        d.isIPhone = transport && (*transport == AudioTransport::continuityCaptureWired ||
                                   *transport == AudioTransport::continuityCaptureWireless);
        devices.append(d);
    }
    QCollator collator;
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return devices;
}

void AudioDeviceManager::updateDevices(const QList<AudioInputDevice>& devices) {
    if (devices != inputDevices_) {
        inputDevices_ = devices;
        Q_EMIT inputDevicesChanged();
    }
    const bool present = selectedDeviceID().has_value();
    const bool was = selectedDeviceWasPresent_;
    selectedDeviceWasPresent_ = present;
    if (was && !present && onSelectedDeviceDisconnected_) onSelectedDeviceDisconnected_();
}

void AudioDeviceManager::installDeviceListListener() {
    if (listener_) return;
    QPointer<AudioDeviceManager> weak(this);
    // Each change is one full rescan in a main-thread task of its own.
    listener_ = system_->addDeviceListListener([weak] {
        if (!weak) return;
        QTimer::singleShot(0, weak.data(), [weak] {
            if (weak) weak->refreshDevices();
        });
    });
    Q_EMIT deviceListListenerChanged();
}

void AudioDeviceManager::refreshDevices() { updateDevices(scanInputDevices(*system_)); }

void AudioDeviceManager::removeDeviceListListener() {
    if (!listener_) return;
    system_->removeDeviceListListener(*listener_);
    listener_.reset();
    Q_EMIT deviceListListenerChanged();
}

}  // namespace mb
