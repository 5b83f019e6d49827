#include "speech/TranscriptionError.h"

namespace mb {

TranscriptionError::TranscriptionError(Case c, QString payload)
    : case_(c), payload_(std::move(payload)), what_(errorDescription().toStdString()) {}

QString TranscriptionError::errorDescription() const {
    switch (case_) {
    case Case::modelNotFound: return tr("Model not found: %1").arg(payload_);
    case Case::engineFailed: return tr("Speech engine failed: %1").arg(payload_);
    case Case::notLoaded: return tr("Speech model not loaded");
    case Case::timeout: return tr("Transcription timed out");
    case Case::emptyResult: return tr("No speech detected");
    case Case::cancelled: return tr("Transcription cancelled");
    }
    return {};
}

}  // namespace mb
