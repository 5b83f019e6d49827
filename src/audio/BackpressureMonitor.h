#pragma once

#include <QtGlobal>

namespace mb {

// Something that accepts bytes faster than it writes them and can say how far behind it is.
class BackpressureMonitor {
public:
    virtual ~BackpressureMonitor() = default;
    // Bytes accepted but not yet written.
    virtual qint64 residentByteCount() const = 0;
};

}  // namespace mb
