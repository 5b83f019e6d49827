#include "platform/system/ProcessInfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <limits>
#include <unistd.h>

namespace mb::ProcessInfo {

std::optional<quint64> meminfoKilobytes(const QByteArray& meminfo, const QByteArray& key) {
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith(key)) continue;
        const QList<QByteArray> parts = line.mid(key.size()).simplified().split(' ');
        bool ok = false;
        const quint64 kib = parts.value(0).toULongLong(&ok);
        if (!ok) return std::nullopt;
        const QByteArray unit = parts.value(1).toLower();
        if (!unit.isEmpty() && unit != "kb") return std::nullopt;
        if (kib > std::numeric_limits<quint64>::max() / 1024) return std::nullopt;
        return kib;
    }
    return std::nullopt;
}

quint64 memTotalFromMeminfo(const QByteArray& meminfo) {
    return meminfoKilobytes(meminfo, "MemTotal:").value_or(0) * 1024;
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
