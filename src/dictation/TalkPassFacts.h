#pragma once

#include "core/ServedBy.h"

#include <QString>

#include <optional>

namespace mb {

// What one text pass found out, written into the dictation's history entry.
struct TalkPassFacts {
    std::optional<QString> degradationReason;
    std::optional<QString> partialNotice;
    std::optional<ServedBy> server;
    std::optional<QString> attempt;
    std::optional<QString> routingNotice;

    friend bool operator==(const TalkPassFacts&, const TalkPassFacts&) = default;
};

}  // namespace mb
