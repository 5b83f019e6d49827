#include "platform/network/NetlinkRouteMonitor.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mb {

namespace {

// Route changes come in bursts (an interface going down drops many); one read after it settles.
constexpr int settleMs = 200;

int openSocket(unsigned groups) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | (groups ? SOCK_NONBLOCK : 0), NETLINK_ROUTE);
    if (fd < 0) return -1;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

NetlinkRouteMonitor::NetlinkRouteMonitor(QObject* parent) : NetworkPathMonitor(parent) {
    socket_ = openSocket(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    if (socket_ < 0) return;
    notifier_ = new QSocketNotifier(socket_, QSocketNotifier::Read, this);
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(settleMs);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        drain();
        settle_->start();
    });
    connect(settle_, &QTimer::timeout, this, &NetlinkRouteMonitor::check);
    // The first report comes once the caller is listening, as a path monitor's does.
    QMetaObject::invokeMethod(this, &NetlinkRouteMonitor::check, Qt::QueuedConnection);
}

NetlinkRouteMonitor::~NetlinkRouteMonitor() {
    if (notifier_) notifier_->setEnabled(false);
    if (socket_ >= 0) ::close(socket_);
}

void NetlinkRouteMonitor::drain() {
    char buffer[8192];
    while (::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

void NetlinkRouteMonitor::check() {
    const std::optional<bool> now = readDefaultRoute();
    if (!now) return;
    if (last_ && *last_ == *now) return;
    last_ = now;
    Q_EMIT pathUpdated(*now);
}

bool NetlinkRouteMonitor::dumpHasDefaultRoute(const QByteArray& messages) {
    int remaining = int(messages.size());
    auto* header = reinterpret_cast<const nlmsghdr*>(messages.constData());
    for (; NLMSG_OK(header, unsigned(remaining)); header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) break;
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
        if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) continue;
        if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) continue;
        unsigned table = route->rtm_table;
        int attributesLength = int(RTM_PAYLOAD(header));
        for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength))
            if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(unsigned)) std::memcpy(&table, RTA_DATA(a), sizeof table);
        if (table == RT_TABLE_LOCAL) continue;
        return true;
    }
    return false;
}

std::optional<bool> NetlinkRouteMonitor::readDefaultRoute() {
    const int fd = openSocket(0);
    if (fd < 0) return std::nullopt;
    // The kernel answers at once; the limit only keeps a broken socket from hanging the caller.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    // A dump ends with NLMSG_DONE; a default route anywhere in it is enough.
    bool found = false;
    bool done = false;
    alignas(nlmsghdr) char buffer[32768];
    while (!done) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return found ? std::optional<bool>(true) : std::nullopt;
        }
        const QByteArray chunk = QByteArray::fromRawData(buffer, int(n));
        found = found || dumpHasDefaultRoute(chunk);
        int remaining = int(n);
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(h, unsigned(remaining));
             h = NLMSG_NEXT(h, remaining))
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) done = true;
    }
    ::close(fd);
    return found;
}

}  // namespace mb
