#include "platform/words/PlatformWords.h"

namespace mb {

QString PlatformWords::thisComputer() {
    return tr("this computer");
}

QString PlatformWords::desktopSettings() {
    return tr("Settings");
}

}  // namespace mb
