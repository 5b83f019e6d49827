#pragma once

#include "platform/desktopsettings/DesktopSettings.h"
#include "platform/microphone/MicrophonePermission.h"

#include <functional>

namespace mb {

// What the permission views ask of the desktop: the kept microphone status and its request,
// the key probe and trust, and the settings panes. Tests give their own. Main thread only;
// `requestMicrophone`'s callback may come on any thread.
struct PermissionSource {
    std::function<MicrophonePermissionStatus()> microphoneStatus;
    std::function<void(std::function<void()> answered)> requestMicrophone;
    std::function<bool()> canCreateEventTap;
    std::function<bool()> isProcessTrusted;
    std::function<void(DesktopSettingsPane)> openPane;

    static PermissionSource system();
};

}  // namespace mb
