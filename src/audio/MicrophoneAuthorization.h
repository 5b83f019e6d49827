#pragma once

#include <QCoroTask>

#include <functional>

namespace mb {

enum class MicrophoneAccess { granted, needsRequest, denied, restricted };

// How the recorder reaches the permission to use the microphone; both functions can be replaced.
struct MicrophoneAuthorization {
    std::function<MicrophoneAccess()> access;          // any thread
    std::function<QCoro::Task<bool>()> request;        // true when access was granted

    // The desktop's permission (see platform/microphone).
    static MicrophoneAuthorization system();
};

}  // namespace mb
