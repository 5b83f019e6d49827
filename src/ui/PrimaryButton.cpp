#include "ui/PrimaryButton.h"

namespace mb {

PrimaryButton::PrimaryButton(QString label, std::function<void()> action, QWidget* parent)
    : FilledButton(std::move(label),
                   Style{ThemeTokens::accent(), ThemeColor::white(), ThemeTokens::systemFont(12, QFont::DemiBold),
                         12, 5, 6},
                   std::move(action), parent) {}

}  // namespace mb
