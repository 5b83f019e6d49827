#include "cleanup/TokenBudgetKind.h"

#include <algorithm>
#include <cmath>

namespace mb {

int llmMaxTokens(TokenBudgetKind kind, int words, bool longForm) {
    const double w = std::max(words, 0);
    if (kind == TokenBudgetKind::summary) {
        const double d = 3 * w;
        const double cap = longForm ? 2048 : 1024;
        return d < 256 ? 256 : int(std::min(d, cap));
    }
    const bool translation = kind == TokenBudgetKind::translation;
    const double a = std::ceil(w * 1.4);
    const double b = std::ceil(a * (translation ? 1.3 : 1.5));
    const double d = b + 64;
    const double cap = translation ? 2048 : 1024;
    return d < 96 ? 96 : int(std::min(d, cap));
}

}  // namespace mb
