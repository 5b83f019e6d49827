#include "audio/MicrophoneAuthorization.h"

#include "audio/AudioError.h"
#include "platform/microphone/MicrophonePermission.h"

namespace mb {

namespace {

// The kept answer is only the last one the sound server gave; the desktop has no status of its
// own to read. A refusal may have passed since (a cookie or an access rule mended), so it is
// asked again rather than believed. A status that stays unknown (no server, no input) is no
// refusal: the capture's own start asks the server then, so no probe runs at every start.
QCoro::Task<bool> askTheServer() {
    const bool granted = co_await requestMicrophonePermission();
    if (!granted && microphonePermissionStatus() == MicrophonePermissionStatus::unknown)
        throw AudioErrorException(AudioError::noMicrophone);
    co_return granted;
}

}  // namespace

MicrophoneAuthorization MicrophoneAuthorization::system() {
    MicrophoneAuthorization a;
    a.access = [] {
        switch (microphonePermissionStatus()) {
        case MicrophonePermissionStatus::notDetermined:
        case MicrophonePermissionStatus::denied: return MicrophoneAccess::needsRequest;
        case MicrophonePermissionStatus::restricted: return MicrophoneAccess::restricted;
        case MicrophonePermissionStatus::unknown:
        case MicrophonePermissionStatus::authorized: return MicrophoneAccess::granted;
        }
        return MicrophoneAccess::granted;
    };
    a.request = [] { return askTheServer(); };
    return a;
}

}  // namespace mb
