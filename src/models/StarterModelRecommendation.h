#pragma once

#include "models/ModelInfo.h"

#include <QList>
#include <QString>

namespace mb {

// The speech model and language model suggested for a computer: catalogue ids, never
// checked against what is downloaded.
struct StarterModels {
    QString speechModelID;
    QString llmModelID;
    bool operator==(const StarterModels&) const = default;
};

// Machines with at most this much installed memory get the smaller models.
inline constexpr quint64 starterSmallTierLimit = 8589934592ULL;  // 8 GiB

// The rule over installed memory (bytes), the stored speech language and whether the active
// format translates. Pure; any thread. The Whisper list is a parameter so the rule's
// fallback to its first entry can be exercised.
StarterModels recommendedStarterModels(quint64 physicalMemory, const QString& inputLanguage,
                                       bool translateFormatActive,
                                       const QList<ModelInfo>& whisperModels = ModelInfo::whisperModels());

}  // namespace mb
