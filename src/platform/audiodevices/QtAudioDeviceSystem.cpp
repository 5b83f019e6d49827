#include "platform/audiodevices/QtAudioDeviceSystem.h"

#include <QMediaDevices>

namespace mb {

QtAudioDeviceRegistry& QtAudioDeviceRegistry::shared() {
    static QtAudioDeviceRegistry registry;
    return registry;
}

std::vector<AudioDeviceID> QtAudioDeviceRegistry::refresh() { return refresh(QMediaDevices::audioInputs()); }

std::vector<AudioDeviceID> QtAudioDeviceRegistry::refresh(const QList<QAudioDevice>& inputs) {
    std::lock_guard lock(mutex_);
    std::map<QByteArray, AudioDeviceID> ids;
    std::map<AudioDeviceID, QAudioDevice> devices;
    std::vector<AudioDeviceID> order;
    for (const QAudioDevice& d : inputs) {
        if (ids.count(d.id())) continue;  // the same device listed twice keeps one id
        auto known = ids_.find(d.id());
        const AudioDeviceID id = known != ids_.end() ? known->second : next_++;
        ids[d.id()] = id;
        devices[id] = d;
        order.push_back(id);
    }
    ids_ = std::move(ids);
    devices_ = std::move(devices);
    return order;
}

std::optional<QAudioDevice> QtAudioDeviceRegistry::device(AudioDeviceID id) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(id);
    if (it == devices_.end()) return std::nullopt;
    return it->second;
}

std::optional<AudioDeviceID> QtAudioDeviceRegistry::idOf(const QByteArray& qtDeviceId) const {
    std::lock_guard lock(mutex_);
    auto it = ids_.find(qtDeviceId);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

QtAudioDeviceSystem::QtAudioDeviceSystem(QObject* parent)
    : QObject(parent), mediaDevices_(new QMediaDevices(this)) {
    connect(mediaDevices_, &QMediaDevices::audioInputsChanged, this, &QtAudioDeviceSystem::checkForChange);
    poll_.setInterval(pollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &QtAudioDeviceSystem::checkForChange);
}

QtAudioDeviceSystem::~QtAudioDeviceSystem() = default;

std::optional<std::vector<AudioDeviceID>> QtAudioDeviceSystem::deviceIDs() {
    return QtAudioDeviceRegistry::shared().refresh();
}

std::optional<uint32_t> QtAudioDeviceSystem::inputStreamCount(AudioDeviceID id) {
    if (!QtAudioDeviceRegistry::shared().device(id)) return std::nullopt;
    return 1;
}

std::optional<QString> QtAudioDeviceSystem::deviceUID(AudioDeviceID id) {
    const auto d = QtAudioDeviceRegistry::shared().device(id);
    if (!d || d->id().isEmpty()) return std::nullopt;
    return QString::fromUtf8(d->id());
}

std::optional<QString> QtAudioDeviceSystem::deviceName(AudioDeviceID id) {
    const auto d = QtAudioDeviceRegistry::shared().device(id);
    if (!d || d->description().isEmpty()) return std::nullopt;
    return d->description();
}

std::optional<uint32_t> QtAudioDeviceSystem::transportType(AudioDeviceID) {
    return std::nullopt;  // not reported by the desktop's sound server
}

AudioDeviceSystem::ListenerToken QtAudioDeviceSystem::addDeviceListListener(std::function<void()> listener) {
    const ListenerToken token = next_++;
    listeners_[token] = std::move(listener);
    if (!poll_.isActive()) {
        lastSignature_ = signature();
        poll_.start();
    }
    return token;
}

void QtAudioDeviceSystem::removeDeviceListListener(ListenerToken token) {
    listeners_.erase(token);
    if (listeners_.empty()) poll_.stop();
}

QList<QByteArray> QtAudioDeviceSystem::signature() {
    QList<QByteArray> s;
    for (const QAudioDevice& d : QMediaDevices::audioInputs()) s << d.id() << d.description().toUtf8();
    return s;
}

void QtAudioDeviceSystem::checkForChange() {
    QList<QByteArray> now = signature();
    if (now == lastSignature_) return;
    lastSignature_ = std::move(now);
    auto copy = listeners_;
    for (auto& [token, listener] : copy) listener();
}

}  // namespace mb
