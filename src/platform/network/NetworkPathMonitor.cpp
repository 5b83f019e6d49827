#include "platform/network/NetworkPathMonitor.h"

#include <QNetworkInformation>

namespace mb {

namespace {

// Only a reachable site or the internet makes the path usable; "unknown" keeps the
// caller's value, since a backend that cannot tell must not switch downloads off.
class SystemNetworkPathMonitor final : public NetworkPathMonitor {
public:
    SystemNetworkPathMonitor() {
        if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()) return;
        QNetworkInformation* info = QNetworkInformation::instance();
        if (!info || !info->supports(QNetworkInformation::Feature::Reachability)) return;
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
    return std::make_unique<SystemNetworkPathMonitor>();
}

}  // namespace mb
