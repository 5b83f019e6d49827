#pragma once

#include <QCoroTask>
#include <QString>

namespace mb {

// The desktop's permission to record from a microphone, in the states such a permission has.
enum class MicrophonePermissionStatus { notDetermined, restricted, denied, authorized };

// Linux desktops have no microphone permission of their own: any program of the user may open
// an input, and an input that cannot be opened is the error the capture reports instead.
// So the status is always authorized, and a request is granted without asking. Any thread.
MicrophonePermissionStatus microphonePermissionStatus();
QCoro::Task<bool> requestMicrophonePermission();

// The capture errors' user texts that point to the desktop's settings.
namespace MicrophoneTexts {
QString noMicrophone();
QString accessDenied();
}  // namespace MicrophoneTexts

}  // namespace mb
