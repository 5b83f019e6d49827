#pragma once

#include "models/ModelInfo.h"
#include "platform/async/CancellationToken.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace mb {

// Progress of one model download: units done and in all (only when the underlying
// download counts them) and the fraction done, normally 0 to 1. May be called from any
// thread, any number of times.
using ModelDownloadProgress =
    std::function<void(std::optional<qint64> completedUnits, std::optional<qint64> totalUnits, double fraction)>;

// A back end that fetches the files of one catalogue model.
class ModelDownloading {
public:
    virtual ~ModelDownloading() = default;

    // The network is currently reachable.
    virtual bool isOnline() const = 0;
    // Free bytes for downloads.
    virtual qint64 availableDiskSpace() const = 0;
    // Fetches the model's files; the underlying download's errors pass through unchanged,
    // and a cancelled download ends with CancellationError.
    virtual QCoro::Task<void> download(ModelInfo model, ModelDownloadProgress progress,
                                       CancellationToken cancellation = {}) = 0;
};

}  // namespace mb
