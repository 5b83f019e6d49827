#include "platform/system/ProcessInfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <limits>
#include <unistd.h>

namespace mb::ProcessInfo {

quint64 memTotalFromMeminfo(const QByteArray& meminfo) {
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:")) continue;
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const quint64 kib = parts.value(0).toULongLong(&ok);
        if (!ok) return 0;
        const QByteArray unit = parts.value(1).toLower();
        if (!unit.isEmpty() && unit != "kb") return 0;
        if (kib > std::numeric_limits<quint64>::max() / 1024) return 0;
        return kib * 1024;
    }
    return 0;
}

quint64 physicalMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0 &&
        quint64(pages) <= std::numeric_limits<quint64>::max() / quint64(pageSize))
        return quint64(pages) * quint64(pageSize);
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return memTotalFromMeminfo(f.readAll());
}

quint64 installedMemoryFrom(quint64 physicalBytes) {
    constexpr quint64 gib = 1ULL << 30;
    if (physicalBytes > std::numeric_limits<quint64>::max() - (gib - 1)) return physicalBytes;
    return (physicalBytes + gib - 1) / gib * gib;
}

quint64 installedMemory() { return installedMemoryFrom(physicalMemory()); }

}  // namespace mb::ProcessInfo
