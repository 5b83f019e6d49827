#pragma once

#include "platform/audioengine/AudioEngine.h"

#include <QString>

#include <exception>
#include <string>

namespace mb {

// What the recorder's start can fail with, besides the engine's own start error and a cancellation.
enum class AudioError { formatError, converterError, noMicrophone, microphoneDenied, microphoneRestricted };

// The text shown to the user.
QString audioErrorUserText(AudioError error);

// Thrown by the start with one of the cases above.
class AudioErrorException : public std::exception {
public:
    explicit AudioErrorException(AudioError e);
    AudioError error() const { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    AudioError error_;
    std::string text_;
};

// Thrown by the start, unchanged, when the platform's engine did not start.
class AudioEngineStartException : public std::exception {
public:
    explicit AudioEngineStartException(AudioEngineError e);
    const AudioEngineError& error() const { return error_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    AudioEngineError error_;
    std::string text_;
};

}  // namespace mb
