#include "platform/microphone/MicrophonePermission.h"

#include "platform/async/BackgroundPool.h"
#include "platform/audioengine/PulseAudioEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QThread>

#include <pulse/def.h>

#include <atomic>
#include <mutex>

namespace mb {

namespace {

struct Kept {
    std::mutex mutex;
    UserDefaults* store = nullptr;
    InMemoryUserDefaults fallback;
    std::optional<AudioDeviceID> device;
    // The store is main-thread only; readers on every thread see this copy.
    std::optional<MicrophonePermissionStatus> cached;
};

Kept& kept() {
    static Kept* const k = new Kept;  // never destroyed: captures may end during exit
    return *k;
}

QString nameOf(MicrophonePermissionStatus s) {
    switch (s) {
    case MicrophonePermissionStatus::authorized: return QStringLiteral("authorized");
    case MicrophonePermissionStatus::denied: return QStringLiteral("denied");
    case MicrophonePermissionStatus::unknown: return QStringLiteral("unknown");
    case MicrophonePermissionStatus::restricted:
    case MicrophonePermissionStatus::notDetermined: break;
    }
    return {};
}

MicrophonePermissionStatus readStore(UserDefaults& store) {
    const std::optional<QString> text = store.stringValue(QLatin1String(MicrophonePermission::storeKey));
    if (!text) return MicrophonePermissionStatus::notDetermined;
    if (*text == QLatin1String("authorized")) return MicrophonePermissionStatus::authorized;
    if (*text == QLatin1String("denied")) return MicrophonePermissionStatus::denied;
    if (*text == QLatin1String("unknown")) return MicrophonePermissionStatus::unknown;
    return MicrophonePermissionStatus::notDetermined;
}

UserDefaults& storeLocked(Kept& k) { return k.store ? *k.store : static_cast<UserDefaults&>(k.fallback); }

// Main thread.
void keep(MicrophonePermissionStatus s) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    storeLocked(k).setString(QLatin1String(MicrophonePermission::storeKey), nameOf(s));
    k.cached = s;
}

void keepFromAnyThread(MicrophonePermissionStatus s) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        keep(s);
        return;
    }
    {
        // Seen at once by readers; the store follows on the main thread.
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        k.cached = s;
    }
    QMetaObject::invokeMethod(app, [s] { keep(s); }, Qt::QueuedConnection);
}

}  // namespace

MicrophonePermissionStatus microphonePermissionStatus() {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (!k.cached) k.cached = readStore(k.fallback);
    return *k.cached;
}

QCoro::Task<bool> requestMicrophonePermission() {
    std::optional<AudioDeviceID> device;
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        device = k.device;
    }
    const auto probe = [device] { return MicrophonePermission::probeCapture(device); };
    const MicrophonePermissionStatus answer = co_await runInBackground(probe);
    keepFromAnyThread(answer);
    co_return answer == MicrophonePermissionStatus::authorized;
}

namespace MicrophonePermission {

void useStore(UserDefaults* store) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.store = store;
    // Read here, on the main thread, so readers elsewhere never touch the store.
    k.cached = readStore(storeLocked(k));
}

void setRequestDevice(std::optional<AudioDeviceID> device) {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    k.device = device;
}

MicrophonePermissionStatus statusFromCaptureStart(const std::optional<AudioEngineError>& error) {
    if (!error) return MicrophonePermissionStatus::authorized;
    if (error->domain == QLatin1String("PulseAudio") && (error->code == PA_ERR_ACCESS || error->code == PA_ERR_AUTHKEY))
        return MicrophonePermissionStatus::denied;
    return MicrophonePermissionStatus::unknown;
}

MicrophonePermissionStatus probeCapture(std::optional<AudioDeviceID> device) {
    PulseAudioEngine engine;
    if (device && engine.setInputDevice(*device) != AudioEngineStatus::ok) {
        Logger::audio().warning("🎙 Access check: the chosen input is gone; checking the default input");
    }
    std::atomic<bool> heard{false};
    engine.installTap(PulseAudioEngine::fragmentFrames, [&heard](const AudioInputBuffer&) { heard = true; });
    engine.prepare();
    const std::optional<AudioEngineError> error = engine.start();
    if (!error) {
        QThread::msleep(100);
        engine.stop();
    }
    engine.removeTap();
    const MicrophonePermissionStatus status = statusFromCaptureStart(error);
    if (error)
        Logger::audio().info("🎙 Access check: {} ({})", pub(nameOf(status)), pub(error->description));
    else
        Logger::audio().info("🎙 Access check: the input opened");
    return status;
}

void noteCaptureStart(const std::optional<AudioEngineError>& error) {
    const MicrophonePermissionStatus status = statusFromCaptureStart(error);
    if (status == MicrophonePermissionStatus::unknown) return;
    keepFromAnyThread(status);
}

}  // namespace MicrophonePermission

namespace MicrophoneTexts {
QString noMicrophone() { return QStringLiteral("No microphone available — check the desktop's sound settings"); }
QString accessDenied() {
    return QStringLiteral("Microphone access was denied. Open the desktop's settings to change this.");
}
}  // namespace MicrophoneTexts

}  // namespace mb
