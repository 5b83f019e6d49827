#include "audio/MicrophoneAuthorization.h"

#include "platform/microphone/MicrophonePermission.h"

namespace mb {

MicrophoneAuthorization MicrophoneAuthorization::system() {
    MicrophoneAuthorization a;
    a.access = [] {
        switch (microphonePermissionStatus()) {
        case MicrophonePermissionStatus::notDetermined:
        case MicrophonePermissionStatus::unknown: return MicrophoneAccess::needsRequest;
        case MicrophonePermissionStatus::restricted: return MicrophoneAccess::restricted;
        case MicrophonePermissionStatus::denied: return MicrophoneAccess::denied;
        case MicrophonePermissionStatus::authorized: return MicrophoneAccess::granted;
        }
        return MicrophoneAccess::granted;
    };
    a.request = [] { return requestMicrophonePermission(); };
    return a;
}

}  // namespace mb
