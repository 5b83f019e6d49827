#include "speech/TranscriptionError.h"

#include <QCoreApplication>

namespace mb {

TranscriptionError::TranscriptionError(Kind kind, QString payload)
    : kind_(kind), payload_(std::move(payload)), what_(errorDescription().toStdString()) {}

QString TranscriptionError::errorDescription() const {
    const auto tr = [](const char* text) { return QCoreApplication::translate("TranscriptionError", text); };
    switch (kind_) {
    case Kind::modelNotFound: return tr("Model not found: %1").arg(payload_);
    case Kind::engineFailed: return tr("Speech engine failed: %1").arg(payload_);
    case Kind::notLoaded: return tr("Speech model not loaded");
    case Kind::timeout: return tr("Transcription timed out");
    case Kind::emptyResult: return tr("No speech detected");
    case Kind::cancelled: return tr("Transcription cancelled");
    }
    return {};
}

}  // namespace mb
