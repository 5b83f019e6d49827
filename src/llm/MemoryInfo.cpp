#include "llm/MemoryInfo.h"

#include "platform/log/Logger.h"

#include <QFile>

#include <algorithm>

namespace mb {

namespace {

// The value in kB of the line that starts with the key, as whole MiB; 0 without such a line.
quint64 kilobytesLine(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key)) continue;
        bool ok = false;
        const quint64 kb = line.mid(key.size()).trimmed().split(' ').value(0).toULongLong(&ok);
        return ok ? kb / 1024 : 0;
    }
    return 0;
}

QByteArray readProcFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

MemoryInfo MemoryInfo::parse(const QByteArray& processStatus, const QByteArray& meminfo) {
    MemoryInfo info;
    info.appFootprintMB = kilobytesLine(processStatus, "VmRSS:");
    info.availableMB = kilobytesLine(meminfo, "MemAvailable:");
    info.totalMB = kilobytesLine(meminfo, "MemTotal:");
    return info;
}

MemoryInfo MemoryInfo::current() {
    return parse(readProcFile(QStringLiteral("/proc/self/status")), readProcFile(QStringLiteral("/proc/meminfo")));
}

void MemoryInfo::log(const QString& label) {
    const MemoryInfo m = current();
    const double used =
        m.totalMB == 0 ? 0.0 : 100.0 * double(m.totalMB - std::min(m.availableMB, m.totalMB)) / double(m.totalMB);
    Logger::memory().info("Memory [{}] — app: {}MB, available: {}MB, system: {}% used", pub(label), m.appFootprintMB,
                          m.availableMB, pub(QString::number(used, 'f', 0)));
}

}  // namespace mb
