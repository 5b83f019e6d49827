#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace mb {

// The program's and the machine's memory use, in whole MiB (truncated).
struct MemoryInfo {
    quint64 appFootprintMB = 0;  // resident memory of this process
    quint64 availableMB = 0;     // MemAvailable
    quint64 totalMB = 0;         // MemTotal

    // The present values; a figure that cannot be read is 0. Any thread.
    static MemoryInfo current();
    // From the texts of /proc/self/status and /proc/meminfo.
    static MemoryInfo parse(const QByteArray& processStatus, const QByteArray& meminfo);
    // The machine's used share for log lines, "%.0f" of a percent; "0" without a total.
    QString usedPercentText() const;
    // One line on the "memory" log with the label.
    static void log(const QString& label);
};

}  // namespace mb
