#pragma once

#include <QString>

#include <optional>

namespace mb {

// The program's entry among the applications the desktop starts at login. The system's
// answer is the truth: a caller asks for a state and then reads what is in force.
// Main thread only.
class LoginItemService {
public:
    virtual ~LoginItemService() = default;

    // Nothing on success, else the failure's text.
    virtual std::optional<QString> registerApp() = 0;
    virtual std::optional<QString> unregisterApp() = 0;
    // Whether the desktop will start this program at the next login.
    virtual bool isEnabled() const = 0;

    // The running program's entry (an XDG autostart file), made on first use.
    static LoginItemService& mainApp();
};

}  // namespace mb
