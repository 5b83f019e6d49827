#pragma once

#include "history/ReprocessProvider.h"

namespace mb {

class RecordingLibrary;

// Re-runs an output format on a stored recording. The format runs arrive with the
// reprocessing views; this holds what they run on. Main thread only.
struct ReprocessService {
    ReprocessProvider provider;
    RecordingLibrary* library = nullptr;
};

}  // namespace mb
