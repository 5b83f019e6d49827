#pragma once

#include <QString>

namespace mb {

// The desktop's per-user folders for this program. Nothing here creates a folder:
// writers call ensureDirectory() just before their first write.
namespace Paths {

// The user's application-support root (XDG data home, e.g. ~/.local/share).
QString applicationSupportRoot();
// The program's own folder "Murmurbridge" in the application-support root.
QString programSupportDirectory();
// The user's configuration folder for this program (e.g. ~/.config/Murmurbridge).
QString configDirectory();
// Logs, crash reports and diagnostics dumps (XDG state home, e.g. ~/.local/state/Murmurbridge/Logs).
QString logsDirectory();
// The per-user runtime folder (XDG_RUNTIME_DIR), or the temp folder when the session has none.
QString runtimeDirectory();
// The folder that holds the users' home folders, with its trailing slash ("/home/"):
// a path below it names a person, so redacted texts mask it.
QString homeFoldersPrefix();

// True for a non-empty relative path of plain names: no "", "." or ".." part, no leading
// "/", no backslash or NUL, and at most maxParts parts when maxParts is positive (1: a
// single name). A name from outside (a listing, the settings, the catalogue) becomes part
// of a path only after passing this.
bool isSafeRelativePath(const QString& path, int maxParts = 0);

}  // namespace Paths
}  // namespace mb
