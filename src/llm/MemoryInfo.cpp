#include "llm/MemoryInfo.h"

#include "platform/log/Logger.h"

#include <QFile>

namespace mb {

namespace {

// The value in kB of the line that starts with the key, as MiB; 0 without such a line.
double kilobytesLine(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key)) continue;
        bool ok = false;
        const qint64 kb = line.mid(key.size()).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? double(kb) / 1024.0 : 0;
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
    Logger::memory().info("Memory [{}]: app {} MB, available {} MB of {} MB", pub(label), qint64(m.appFootprintMB),
                          qint64(m.availableMB), qint64(m.totalMB));
}

}  // namespace mb
