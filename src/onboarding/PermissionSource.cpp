#include "onboarding/PermissionSource.h"

#include "dictation/HotkeyRecorder.h"
#include "platform/keys/AccessibilityTrust.h"
#include "ui/OnboardingErrorBanner.h"

namespace mb {

PermissionSource PermissionSource::system() {
    PermissionSource s;
    s.microphoneStatus = [] { return microphonePermissionStatus(); };
    s.requestMicrophone = [](std::function<void()> answered) {
        [](std::function<void()> done) -> QCoro::Task<void> {
            co_await requestMicrophonePermission();
            done();
        }(std::move(answered));
    };
    s.canCreateEventTap = [] { return HotkeyRecorder::canCreateEventTap(); };
    s.isProcessTrusted = [] { return AccessibilityTrust::isProcessTrusted(); };
    // The banner's opener, so one replacement serves the banner and the cards.
    s.openPane = [](DesktopSettingsPane pane) { OnboardingErrorBanner::openSystemSettings(pane); };
    return s;
}

}  // namespace mb
