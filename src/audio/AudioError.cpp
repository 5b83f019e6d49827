#include "audio/AudioError.h"

#include "platform/microphone/MicrophonePermission.h"

namespace mb {

QString audioErrorUserText(AudioError error) {
    switch (error) {
    case AudioError::formatError: return QStringLiteral("Failed to create audio format");
    case AudioError::converterError: return QStringLiteral("Failed to create audio converter");
    case AudioError::noMicrophone: return MicrophoneTexts::noMicrophone();
    case AudioError::microphoneDenied: return MicrophoneTexts::accessDenied();
    case AudioError::microphoneRestricted: return QStringLiteral("Microphone access is restricted by a system policy.");
    }
    return {};
}

AudioErrorException::AudioErrorException(AudioError e) : error_(e), text_(audioErrorUserText(e).toStdString()) {}

AudioEngineStartException::AudioEngineStartException(AudioEngineError e)
    : error_(std::move(e)),
      text_(QStringLiteral("%1 (%2 %3)").arg(error_.description, error_.domain).arg(error_.code).toStdString()) {}

}  // namespace mb
