#pragma once

#include <QString>

namespace mb {

// Puts a short text on the desktop as a notification; each one replaces the one before.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    virtual void notify(const QString& body) = 0;
};

}  // namespace mb
