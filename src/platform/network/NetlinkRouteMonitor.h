#pragma once

#include "platform/network/NetworkPathMonitor.h"

#include <QByteArray>

class QSocketNotifier;
class QTimer;

namespace mb {

// The path is usable while the kernel's routing tables hold a default route (IPv4 or
// IPv6). Listens for route changes on a netlink socket and reads the routes again after
// each burst; the first report comes once the caller is listening, later ones on change.
// Where the socket cannot be opened it never reports, and callers keep their starting
// value (reachable). Main thread only.
class NetlinkRouteMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    explicit NetlinkRouteMonitor(QObject* parent = nullptr);
    ~NetlinkRouteMonitor() override;

    // Whether the socket is open, so that reports will come.
    bool isListening() const { return socket_ >= 0; }

    // Whether a route dump (a run of netlink messages) names a usable default route:
    // a unicast route to /0 outside the local table.
    static bool dumpHasDefaultRoute(const QByteArray& messages);
    // Reads the kernel's routes now; none when they cannot be read.
    static std::optional<bool> readDefaultRoute();

private:
    void drain();
    void check();

    int socket_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* settle_ = nullptr;
    std::optional<bool> last_;
};

}  // namespace mb
