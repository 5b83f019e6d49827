#include "platform/network/NetworkPathMonitor.h"

#include "platform/network/NetlinkRouteMonitor.h"

#include <QNetworkInformation>

namespace mb {

namespace {

// Only a reachable site or the internet makes the path usable; "unknown" keeps the
// caller's value, since a backend that cannot tell must not switch downloads off.
class SystemNetworkPathMonitor final : public NetworkPathMonitor {
public:
    // A backend that can tell reachability, loaded once for the process; none without one.
    static QNetworkInformation* reachabilityBackend() {
        using F = QNetworkInformation::Feature;
        QNetworkInformation* info = QNetworkInformation::instance();
        if (!info && (QNetworkInformation::loadBackendByFeatures(F::Reachability) || QNetworkInformation::loadDefaultBackend()))
            info = QNetworkInformation::instance();
        return info && info->supports(F::Reachability) ? info : nullptr;
    }

    explicit SystemNetworkPathMonitor(QNetworkInformation* info) {
        connect(info, &QNetworkInformation::reachabilityChanged, this,
                [this](QNetworkInformation::Reachability r) { report(r); });
        // The first report comes once the caller is listening, as a path monitor's does.
        QMetaObject::invokeMethod(this, [this, info] { report(info->reachability()); }, Qt::QueuedConnection);
    }

private:
    void report(QNetworkInformation::Reachability r) {
        using R = QNetworkInformation::Reachability;
        if (r == R::Unknown) return;
        Q_EMIT pathUpdated(r == R::Online || r == R::Site);
    }
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::createSystem() {
    if (QNetworkInformation* info = SystemNetworkPathMonitor::reachabilityBackend())
        return std::make_unique<SystemNetworkPathMonitor>(info);
    // Without a desktop backend, the routing table tells whether there is a way out.
    return std::make_unique<NetlinkRouteMonitor>();
}

}  // namespace mb
