#pragma once

#include <QString>

namespace mb {

// One earlier dictation as spoken and as delivered, an example for the clean-up prompt.
struct StyleExample {
    QString rawText;
    QString cleanedText;
    bool operator==(const StyleExample&) const = default;
};

}  // namespace mb
