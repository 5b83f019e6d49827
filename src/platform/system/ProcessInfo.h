#pragma once

#include <QByteArray>

namespace mb::ProcessInfo {

// The machine's physical memory in bytes: the kernel's page count times the page size,
// else MemTotal of /proc/meminfo, else 0 when neither can be read.
quint64 physicalMemory();

// MemTotal of a /proc/meminfo text in bytes, or 0 when the text has no usable line.
quint64 memTotalFromMeminfo(const QByteArray& meminfo);

}  // namespace mb::ProcessInfo
