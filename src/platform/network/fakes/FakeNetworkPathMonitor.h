#pragma once

#include "platform/network/NetworkPathMonitor.h"

namespace mb {

// A monitor that reports what a test tells it to.
class FakeNetworkPathMonitor : public NetworkPathMonitor {
    Q_OBJECT
public:
    using NetworkPathMonitor::NetworkPathMonitor;
    void update(bool satisfied) { Q_EMIT pathUpdated(satisfied); }
};

}  // namespace mb
