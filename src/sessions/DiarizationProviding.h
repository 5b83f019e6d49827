#pragma once

#include "sessions/DiarizedTurn.h"

#include <QCoroTask>
#include <QList>

#include <cstdint>
#include <functional>
#include <vector>

namespace mb {

// The samples with indices start up to, not including, end, as 16 kHz mono floats.
using DiarizationSpillReader = std::function<std::vector<float>(int64_t start, int64_t end)>;

// What the session stop sees of the diarizer. Called in this order for one session:
// isModelAvailable(), prepareModels(), diarize().
class DiarizationProviding {
public:
    virtual ~DiarizationProviding() = default;
    virtual bool isModelAvailable() const = 0;
    virtual QCoro::Task<void> prepareModels() = 0;
    virtual QCoro::Task<QList<DiarizedTurn>> diarize(int64_t sampleCount, DiarizationSpillReader readSamples) = 0;
};

}  // namespace mb
