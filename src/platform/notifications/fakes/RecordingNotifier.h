#pragma once

#include "platform/notifications/DesktopNotifier.h"

#include <QStringList>

namespace mb {

// Keeps what would have reached the desktop.
class RecordingNotifier : public DesktopNotifier {
public:
    void notify(const QString& body) override { sent << body; }
    QStringList sent;
};

}  // namespace mb
