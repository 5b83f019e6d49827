#pragma once

#include <QString>

namespace mb {

// Advice shown after memory pressure.
struct MemoryRecommendation {
    enum class Kind { switchToLightweight, switchToCloud, hardwareInsufficient };

    Kind kind = Kind::switchToLightweight;
    QString message;

    friend bool operator==(const MemoryRecommendation&, const MemoryRecommendation&) = default;
};

}  // namespace mb
