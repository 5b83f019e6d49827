#pragma once

#include "core/Format.h"
#include "history/ReprocessProvider.h"

#include <QString>

namespace mb {

class RecordingLibrary;

// Re-runs an output format on a stored recording. The format runs arrive with the
// reprocessing views; this holds what they run on. Main thread only.
struct Recording;

struct ReprocessService {
    ReprocessProvider provider;
    RecordingLibrary* library = nullptr;

    // The text a format runs on: for session notes the speaker-attributed lines with the
    // user's names applied (else the stored attributed transcript), otherwise and as the last
    // resort the raw transcript.
    static QString sourceTranscript(const Recording& recording, Format format);
};

}  // namespace mb
