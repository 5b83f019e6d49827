/*
 * Gives each error kind a fixed string literal, so what() allocates nothing and its pointer stays
 * valid after the error is gone.
 */
#include "runtimes/diarization/DiarizationError.h"

namespace mb {

const char* DiarizationError::what() const noexcept {
    switch (kind_) {
    case Kind::notLoaded: return "DiarizationError.notLoaded";
    case Kind::readFailed: return "DiarizationError.readFailed";
    case Kind::unknownPreset: return "DiarizationError.unknownPreset";
    case Kind::integrityMismatch: return "DiarizationError.integrityMismatch";
    }
    return "DiarizationError";
}

}  // namespace mb
