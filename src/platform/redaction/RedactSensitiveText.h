#pragma once

#include <QString>

namespace mb {

// Removes secret-key-like tokens, JSON Web Tokens and home-folder paths from a text before
// it leaves the process (diagnostics dumps, a kept spill's side file, session error records).
// Pure and thread-safe.
QString redactSensitiveText(const QString& text);

}  // namespace mb
