#pragma once

#include "onboarding/PermissionSource.h"

#include <vector>

namespace mb {

// A desktop whose permission answers a test sets, counting what the views asked of it.
// Its request answers on another thread, as the sound server's does.
struct FakePermissionDesktop {
    MicrophonePermissionStatus mic = MicrophonePermissionStatus::notDetermined;
    MicrophonePermissionStatus micAfterRequest = MicrophonePermissionStatus::authorized;
    bool tap = false;
    bool trusted = false;
    int requests = 0;
    std::vector<DesktopSettingsPane> opened;

    PermissionSource source();
};

}  // namespace mb
