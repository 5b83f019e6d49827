#pragma once

#include <QObject>

#include <memory>

namespace mb {

// Tells whether the network path is usable ("satisfied"). The system monitor follows the
// desktop's network information (QNetworkInformation); where no backend loads it watches
// the routing table for a default route (NetlinkRouteMonitor). Until the first report, and
// where neither can tell, callers keep their starting value (reachable).
// Main thread only.
class NetworkPathMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NetworkPathMonitor() override = default;

    static std::unique_ptr<NetworkPathMonitor> createSystem();

Q_SIGNALS:
    void pathUpdated(bool satisfied);
};

}  // namespace mb
