#pragma once

#include <QByteArray>

#include <optional>

namespace mb::ProcessInfo {

// The machine's physical memory in bytes: the kernel's page count times the page size,
// else MemTotal of /proc/meminfo, else 0 when neither can be read.
quint64 physicalMemory();

// The installed memory in bytes as a person would name it: the physical figure rounded up
// to a whole GiB (the kernel keeps a few hundred MB for itself, so an 8 GiB machine reports
// about 7.7 GiB). 0 when the figure is unknown.
quint64 installedMemory();
quint64 installedMemoryFrom(quint64 physicalBytes);

// MemTotal of a /proc/meminfo text in bytes, or 0 when the text has no usable line.
quint64 memTotalFromMeminfo(const QByteArray& meminfo);

// The kB figure of one /proc/meminfo line ("MemAvailable:"), none when the line is
// missing, not a number in kB, or too large to count in bytes.
std::optional<quint64> meminfoKilobytes(const QByteArray& meminfo, const QByteArray& key);

}  // namespace mb::ProcessInfo
