#pragma once

#include "platform/autostart/LoginItemService.h"

namespace mb {

// A login item held in memory; can refuse every change, and be switched behind the
// program's back as the desktop's own settings would. Main thread only.
class FakeLoginItemService : public LoginItemService {
public:
    std::optional<QString> registerApp() override;
    std::optional<QString> unregisterApp() override;
    bool isEnabled() const override { return enabled; }

    bool enabled = false;
    bool refuse = false;
    int registerCalls = 0;
    int unregisterCalls = 0;
};

}  // namespace mb
