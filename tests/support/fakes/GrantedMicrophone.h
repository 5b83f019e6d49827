#pragma once

#include "audio/MicrophoneAuthorization.h"

namespace mb::test {

// A microphone permission that is always given, for recorders over fake engines: the real
// one asks the sound server, so such a suite would depend on a server it never records from.
inline MicrophoneAuthorization grantedMicrophone() {
    MicrophoneAuthorization a;
    a.access = [] { return MicrophoneAccess::granted; };
    a.request = []() -> QCoro::Task<bool> { co_return true; };
    return a;
}

}  // namespace mb::test
