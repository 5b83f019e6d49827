#pragma once

#include "audio/AudioInputDevice.h"
#include "platform/audiodevices/AudioDeviceSystem.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

// The input devices and the user's choice among them; follows the system's device list
// and reports when the chosen device disappears. One per process. Main thread only.
class AudioDeviceManager : public QObject {
    Q_OBJECT
public:
    // persistedSelection is the stored choice ("selectedMicUID"); persistSelection stores a new one.
    AudioDeviceManager(std::shared_ptr<AudioDeviceSystem> system, const QString& persistedSelection,
                       std::function<void(const QString&)> persistSelection, QObject* parent = nullptr);
    ~AudioDeviceManager() override;

    const QList<AudioInputDevice>& inputDevices() const { return inputDevices_; }

    // Empty text means the system's default input.
    const QString& selectedDeviceUID() const { return selectedDeviceUID_; }
    // Stores, persists and re-checks the presence on every write; tells observers only on a change.
    void setSelectedDeviceUID(const QString& uid);

    // The id of the first listed device with the chosen uid; none for the default input or
    // when the chosen device is not attached.
    std::optional<AudioDeviceID> selectedDeviceID() const;

    const std::function<void()>& onSelectedDeviceDisconnected() const { return onSelectedDeviceDisconnected_; }
    void setOnSelectedDeviceDisconnected(std::function<void()> callback);

    bool selectedDeviceWasPresent() const { return selectedDeviceWasPresent_; }
    bool hasDeviceListListener() const { return listener_.has_value(); }

    // The input devices, sorted by name with the locale's comparison (stable for equal names).
    static QList<AudioInputDevice> scanInputDevices(AudioDeviceSystem& system);
    // Stores the list and reports a disappearance of the chosen device.
    void updateDevices(const QList<AudioInputDevice>& devices);
    void installDeviceListListener();
    void refreshDevices();
    void removeDeviceListListener();

    std::function<void(const QString&)> persistSelection;

Q_SIGNALS:
    void inputDevicesChanged();
    void selectedDeviceUIDChanged();
    void onSelectedDeviceDisconnectedChanged();
    void deviceListListenerChanged();

private:
    std::shared_ptr<AudioDeviceSystem> system_;
    QList<AudioInputDevice> inputDevices_;
    QString selectedDeviceUID_;
    std::function<void()> onSelectedDeviceDisconnected_;
    bool selectedDeviceWasPresent_ = false;
    std::optional<AudioDeviceSystem::ListenerToken> listener_;
};

}  // namespace mb
