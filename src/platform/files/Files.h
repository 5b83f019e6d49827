#pragma once

#include <QString>

#include <optional>

namespace mb::Files {

// Creates the folder and every missing parent, new ones owner-only (0700). Nothing on
// success (also when the folder was there), else the failure's text.
std::optional<QString> createDirectories(const QString& path);

// The size of the regular file at the path (a link is not followed), or -1 when none is there.
qint64 regularFileSize(const QString& path);

}  // namespace mb::Files
