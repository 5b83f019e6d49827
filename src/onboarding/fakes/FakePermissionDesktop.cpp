#include "onboarding/fakes/FakePermissionDesktop.h"

#include <thread>

namespace mb {

PermissionSource FakePermissionDesktop::source() {
    PermissionSource s;
    s.microphoneStatus = [this] { return mic; };
    s.requestMicrophone = [this](std::function<void()> answered) {
        ++requests;
        mic = micAfterRequest;
        std::thread([answered] { answered(); }).detach();
    };
    s.canCreateEventTap = [this] { return tap; };
    s.isProcessTrusted = [this] { return trusted; };
    s.openPane = [this](DesktopSettingsPane p) { opened.push_back(p); };
    return s;
}

}  // namespace mb
