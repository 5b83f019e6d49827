#include "ui/CompactButton.h"

namespace mb {

CompactButton::CompactButton(QString label, ThemeColor accentColor, ThemeColor foregroundColor, qreal fontSize,
                             QFont::Weight fontWeight, std::function<void()> action, QWidget* parent)
    : FilledButton(std::move(label),
                   Style{std::move(accentColor), std::move(foregroundColor),
                         ThemeTokens::systemFont(fontSize, fontWeight), 8, 4, 4},
                   std::move(action), parent),
      fontSize_(fontSize),
      fontWeight_(fontWeight) {}

}  // namespace mb
