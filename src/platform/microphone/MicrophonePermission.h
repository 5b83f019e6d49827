#pragma once

#include "platform/audiodevices/AudioDeviceSystem.h"
#include "platform/audioengine/AudioEngine.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mb {

class UserDefaults;

// The permission to record from a microphone. `unknown` is the answer when no sound server or
// no input could be reached, so neither a grant nor a refusal is known.
enum class MicrophonePermissionStatus { notDetermined, restricted, denied, authorized, unknown };

// Linux has no per-program microphone permission, so the status is what the sound server
// really did: "not determined" until the first request, then the outcome of the last request
// or capture, kept in the defaults store so it survives a relaunch. It is what the permission
// views show; a capture's start asks the server again rather than take a refusal from it.
// Restricted never arises on a plain desktop. Reading the status never opens a stream
// (desktops show a microphone-in-use indicator for each one), so polls may read it freely.
// Any thread.
MicrophonePermissionStatus microphonePermissionStatus();

// Opens a short capture on the chosen input (the default one when none was given), keeps
// its outcome, and answers whether recording is allowed. The probe runs off the calling
// thread; the task resumes on it (which needs an event loop).
QCoro::Task<bool> requestMicrophonePermission();

namespace MicrophonePermission {

// The key under which the outcome is kept.
inline constexpr const char* storeKey = "microphoneAccess";

// The store the outcome is kept in; without one it lives in memory. Main thread.
void useStore(UserDefaults* store);

// The input a request captures from; none for the default input.
void setRequestDevice(std::optional<AudioDeviceID> device);

// What a capture's start says of the permission: opened is authorized, a refusal by the
// server (access or authentication) is denied, anything else (no server, no input) unknown.
MicrophonePermissionStatus statusFromCaptureStart(const std::optional<AudioEngineError>& error);

// Opens a capture stream through the sound server, reads about 0.1 s and closes it. Blocks;
// any thread but the main one.
MicrophonePermissionStatus probeCapture(std::optional<AudioDeviceID> device);

// A capture's own start: a refusal is kept as denied, an opened stream as authorized; other
// failures tell nothing of the permission. Any thread; the store is written on the main thread.
void noteCaptureStart(const std::optional<AudioEngineError>& error);

}  // namespace MicrophonePermission

// The capture errors' user texts that point to the desktop's settings.
namespace MicrophoneTexts {
QString noMicrophone();
QString accessDenied();
}  // namespace MicrophoneTexts

}  // namespace mb
