#pragma once

#include "platform/memory/MemoryPressureLevel.h"

#include <functional>

namespace mb {

// Tells when the machine comes under memory pressure: one report per change to a pressed
// level, delivered on a thread of the source's own (never the caller's).
class MemoryPressureSource {
public:
    using Handler = std::function<void(MemoryPressureLevel)>;

    virtual ~MemoryPressureSource() = default;

    // Starts watching; a second start changes nothing.
    virtual void start(Handler handler) = 0;
    // Stops watching; no report is delivered once it returns.
    virtual void cancel() = 0;
};

}  // namespace mb
