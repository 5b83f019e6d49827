#pragma once

#include <exception>

namespace mb {

// Why diarization could not run; no user text (callers show their own), the log gets what().
class DiarizationError : public std::exception {
public:
    enum class Kind {
        notLoaded,          // diarization was asked for before a successful load
        readFailed,         // the sample reader returned fewer samples than asked for
        unknownPreset,      // no configuration for the preset name
        integrityMismatch,  // the downloaded model failed its integrity check and was deleted
    };

    explicit DiarizationError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override;

    bool operator==(const DiarizationError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace mb
