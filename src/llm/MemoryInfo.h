#pragma once

#include <QByteArray>
#include <QString>

namespace mb {

// The program's and the machine's memory use, in MiB.
struct MemoryInfo {
    double appFootprintMB = 0;
    double availableMB = 0;
    double totalMB = 0;

    // The present values; a figure that cannot be read is 0. Any thread.
    static MemoryInfo current();
    // From the texts of /proc/self/status and /proc/meminfo.
    static MemoryInfo parse(const QByteArray& processStatus, const QByteArray& meminfo);
    // One line on the "memory" log with the label.
    static void log(const QString& label);
};

}  // namespace mb
