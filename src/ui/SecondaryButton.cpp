#include "ui/SecondaryButton.h"

namespace mb {

SecondaryButton::SecondaryButton(QString label, std::function<void()> action, QWidget* parent)
    : FilledButton(std::move(label),
                   Style{ThemeTokens::surfaceStrong(), ThemeTokens::textPrimary(),
                         ThemeTokens::systemFont(12, QFont::DemiBold), 12, 5, 6},
                   std::move(action), parent) {}

}  // namespace mb
