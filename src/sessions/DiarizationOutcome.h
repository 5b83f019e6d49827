#pragma once

#include <QString>

#include <optional>

namespace mb {

// Why diarization did not run.
enum class DiarizationSkipReason {
    modelUnavailable,    // the model files are not on disk, or are out of date
    disabledByUser,      // the speaker-label setting is off
    insufficientMemory,  // less than 1024 MB of memory was available
};

// Why the speakers of a session were not labelled; absent when they were. Stored with the
// session as its code.
struct DiarizationOutcome {
    enum class Kind { skipped, noDistinctSpeakers, failed };

    Kind kind = Kind::failed;
    // Only meaningful for skipped.
    DiarizationSkipReason skipReason = DiarizationSkipReason::modelUnavailable;

    static DiarizationOutcome skipped(DiarizationSkipReason reason) { return {Kind::skipped, reason}; }
    static DiarizationOutcome noDistinctSpeakers() { return {Kind::noDistinctSpeakers}; }
    static DiarizationOutcome failed() { return {Kind::failed}; }

    // "skipped.modelUnavailable", …, "noDistinctSpeakers", "failed".
    QString code() const;
    // The outcome of a stored code: exactly one of the five codes (case-sensitive, no
    // trimming), else none.
    static std::optional<DiarizationOutcome> fromCode(const std::optional<QString>& code);
    // The case name the log shows: "skipped", "noDistinctSpeakers" or "failed".
    QString caseName() const;

    friend bool operator==(const DiarizationOutcome& a, const DiarizationOutcome& b) {
        return a.kind == b.kind && (a.kind != Kind::skipped || a.skipReason == b.skipReason);
    }
};

}  // namespace mb
