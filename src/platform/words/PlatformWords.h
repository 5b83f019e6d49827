#pragma once

#include <QCoreApplication>
#include <QString>

namespace mb {

// The Linux words for things the program's texts name on the desktop, so that a
// sentence keeps its shape and only the platform's word changes. Each is a
// localisable literal of its own.
struct PlatformWords {
    Q_DECLARE_TR_FUNCTIONS(PlatformWords)

public:
    // The user's machine, as in "Suggested for this computer".
    static QString thisComputer();
    // The desktop's settings program, as in "Open Settings".
    static QString desktopSettings();
};

}  // namespace mb
