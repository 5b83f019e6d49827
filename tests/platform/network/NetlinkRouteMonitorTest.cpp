#include "platform/network/NetlinkRouteMonitor.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using namespace mb;

namespace {

// One RTM_NEWROUTE message as the kernel writes it into a dump.
QByteArray routeMessage(unsigned char family, unsigned char dstLen, unsigned char table, unsigned char type,
                        std::optional<unsigned> tableAttribute = std::nullopt) {
    QByteArray attributes;
    if (tableAttribute) {
        rtattr a{};
        a.rta_len = RTA_LENGTH(sizeof(unsigned));
        a.rta_type = RTA_TABLE;
        attributes.append(reinterpret_cast<const char*>(&a), sizeof a);
        attributes.append(reinterpret_cast<const char*>(&*tableAttribute), sizeof(unsigned));
    }
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg) + attributes.size());
    h.nlmsg_type = RTM_NEWROUTE;
    rtmsg r{};
    r.rtm_family = family;
    r.rtm_dst_len = dstLen;
    r.rtm_table = table;
    r.rtm_type = type;
    QByteArray out(reinterpret_cast<const char*>(&h), sizeof h);
    out.append(reinterpret_cast<const char*>(&r), sizeof r);
    out.append(attributes);
    out.append(QByteArray(NLMSG_ALIGN(out.size()) - out.size(), '\0'));
    return out;
}

QByteArray done() {
    nlmsghdr h{};
    h.nlmsg_len = NLMSG_LENGTH(0);
    h.nlmsg_type = NLMSG_DONE;
    return QByteArray(reinterpret_cast<const char*>(&h), sizeof h);
}

bool runIp(const QStringList& arguments) {
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (ip.isEmpty()) return false;
    QProcess p;
    p.start(ip, arguments);
    return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

TEST(NetlinkRouteMonitor, OnlyAUnicastDefaultRouteOutsideTheLocalTableCounts) {
    struct Case {
        const char* what;
        QByteArray dump;
        bool expected;
    };
    const QByteArray subnet = routeMessage(AF_INET, 24, RT_TABLE_MAIN, RTN_UNICAST);
    const std::vector<Case> cases{
        {"IPv4 default", subnet + routeMessage(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST) + done(), true},
        {"IPv6 default", routeMessage(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST) + done(), true},
        {"subnet routes only", subnet + done(), false},
        {"unreachable default", routeMessage(AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE) + done(), false},
        {"default in the local table", routeMessage(AF_INET, 0, RT_TABLE_LOCAL, RTN_UNICAST) + done(), false},
        {"a large table named by attribute", routeMessage(AF_INET, 0, RT_TABLE_UNSPEC, RTN_UNICAST, 1000) + done(), true},
        {"the local table named by attribute", routeMessage(AF_INET, 0, RT_TABLE_UNSPEC, RTN_UNICAST, RT_TABLE_LOCAL), false},
        {"a route after the end", done() + routeMessage(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST), false},
        {"nothing", QByteArray(), false},
        {"a cut-off message", routeMessage(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST).left(12), false},
    };
    for (const Case& c : cases) EXPECT_EQ(NetlinkRouteMonitor::dumpHasDefaultRoute(c.dump), c.expected) << c.what;
}

TEST(NetlinkRouteMonitor, ReportsTheRoutingTableOnceListeningAndThenEachChange) {
    // A network namespace of our own for this thread, so the routes can change freely.
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0 || ::unshare(CLONE_NEWNET) != 0) {
        if (original >= 0) ::close(original);
        GTEST_SKIP() << "no permission for a network namespace of its own: " << std::strerror(errno);
    }
    struct Restore {
        int fd;
        ~Restore() {
            ::setns(fd, CLONE_NEWNET);
            ::close(fd);
        }
    } restore{original};

    EXPECT_EQ(NetlinkRouteMonitor::readDefaultRoute(), false);
    NetlinkRouteMonitor monitor;
    ASSERT_TRUE(monitor.isListening());
    QSignalSpy reports(&monitor, &NetworkPathMonitor::pathUpdated);
    ASSERT_TRUE(reports.wait(2000));
    EXPECT_EQ(reports.takeFirst().at(0).toBool(), false);

    if (!runIp({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
        GTEST_SKIP() << "the ip tool cannot change this namespace";
    ASSERT_TRUE(runIp({QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
                       QStringLiteral("lo")}));
    ASSERT_TRUE(reports.wait(3000));
    EXPECT_EQ(reports.takeFirst().at(0).toBool(), true);

    ASSERT_TRUE(runIp({QStringLiteral("route"), QStringLiteral("del"), QStringLiteral("default")}));
    ASSERT_TRUE(reports.wait(3000));
    EXPECT_EQ(reports.takeFirst().at(0).toBool(), false);
    EXPECT_TRUE(reports.isEmpty());
}

TEST(NetworkPathMonitor, TheSystemMonitorReportsThisMachinesPath) {
    auto monitor = NetworkPathMonitor::createSystem();
    QSignalSpy reports(monitor.get(), &NetworkPathMonitor::pathUpdated);
    // Either layer reports once it can tell; this machine has a route out or it has none.
    if (!reports.wait(3000)) GTEST_SKIP() << "no layer here can tell the network path";
    EXPECT_EQ(reports.size(), 1);
}
