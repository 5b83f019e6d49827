#include "platform/microphone/MicrophonePermission.h"

namespace mb {

MicrophonePermissionStatus microphonePermissionStatus() { return MicrophonePermissionStatus::authorized; }

QCoro::Task<bool> requestMicrophonePermission() { co_return true; }

namespace MicrophoneTexts {
QString noMicrophone() { return QStringLiteral("No microphone available — check the desktop's sound settings"); }
QString accessDenied() {
    return QStringLiteral("Microphone access was denied. Open the desktop's settings to change this.");
}
}  // namespace MicrophoneTexts

}  // namespace mb
