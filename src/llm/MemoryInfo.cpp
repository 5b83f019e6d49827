#include "llm/MemoryInfo.h"

#include "platform/log/Logger.h"
#include "platform/system/ProcessInfo.h"

#include <QFile>

#include <algorithm>

namespace mb {

namespace {

// A kB line as whole MiB; 0 without a usable line.
quint64 mebibytes(const QByteArray& text, const QByteArray& key) {
    return ProcessInfo::meminfoKilobytes(text, key).value_or(0) / 1024;
}

QByteArray readProcFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

MemoryInfo MemoryInfo::parse(const QByteArray& processStatus, const QByteArray& meminfo) {
    MemoryInfo info;
    info.appFootprintMB = mebibytes(processStatus, "VmRSS:");
    info.availableMB = mebibytes(meminfo, "MemAvailable:");
    info.totalMB = mebibytes(meminfo, "MemTotal:");
    return info;
}

MemoryInfo MemoryInfo::current() {
    return parse(readProcFile(QStringLiteral("/proc/self/status")), readProcFile(QStringLiteral("/proc/meminfo")));
}

QString MemoryInfo::usedPercentText() const {
    const double used =
        totalMB == 0 ? 0.0 : 100.0 * double(totalMB - std::min(availableMB, totalMB)) / double(totalMB);
    return QString::number(used, 'f', 0);
}

void MemoryInfo::log(const QString& label) {
    const MemoryInfo m = current();
    Logger::memory().info("Memory [{}] — app: {}MB, available: {}MB, system: {}% used", pub(label), m.appFootprintMB,
                          m.availableMB, pub(m.usedPercentText()));
}

}  // namespace mb
