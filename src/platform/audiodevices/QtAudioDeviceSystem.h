#pragma once

#include "platform/audiodevices/AudioDeviceSystem.h"

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <map>
#include <mutex>

class QMediaDevices;

namespace mb {

// The desktop's input devices (Qt Multimedia over PulseAudio or PipeWire) under 32-bit ids
// of ours: a device keeps its id while it stays attached, and gets a new one when it comes
// back. Thread-safe: the device list refreshes it on the main thread, capture engines
// resolve ids on the start's executor.
class QtAudioDeviceRegistry {
public:
    static QtAudioDeviceRegistry& shared();

    // Takes a new snapshot of the given inputs (by default the system's) and answers their ids in order.
    std::vector<AudioDeviceID> refresh();
    std::vector<AudioDeviceID> refresh(const QList<QAudioDevice>& inputs);

    std::optional<QAudioDevice> device(AudioDeviceID id) const;
    // The id under which the registry holds a device with this Qt device id.
    std::optional<AudioDeviceID> idOf(const QByteArray& qtDeviceId) const;

private:
    mutable std::mutex mutex_;
    std::map<QByteArray, AudioDeviceID> ids_;
    std::map<AudioDeviceID, QAudioDevice> devices_;
    AudioDeviceID next_ = 1;
};

// The device list over Qt Multimedia. Qt's inputs are input devices only: each has one
// input stream; its uid is Qt's device id and its name the description. Qt 6.4 does not
// announce PulseAudio source changes, so besides its signal the list is compared every
// 500 ms while a listener is installed. Main thread only.
class QtAudioDeviceSystem : public QObject, public AudioDeviceSystem {
    Q_OBJECT
public:
    explicit QtAudioDeviceSystem(QObject* parent = nullptr);
    ~QtAudioDeviceSystem() override;

    std::optional<std::vector<AudioDeviceID>> deviceIDs() override;
    std::optional<uint32_t> inputStreamCount(AudioDeviceID id) override;
    std::optional<QString> deviceUID(AudioDeviceID id) override;
    std::optional<QString> deviceName(AudioDeviceID id) override;
    std::optional<uint32_t> transportType(AudioDeviceID id) override;
    ListenerToken addDeviceListListener(std::function<void()> listener) override;
    void removeDeviceListListener(ListenerToken token) override;

    static constexpr int pollIntervalMs = 500;

private:
    void checkForChange();
    static QList<QByteArray> signature();

    QMediaDevices* mediaDevices_ = nullptr;
    QTimer poll_;
    QList<QByteArray> lastSignature_;
    std::map<ListenerToken, std::function<void()>> listeners_;
    ListenerToken next_ = 1;
};

}  // namespace mb
