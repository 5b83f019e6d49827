/*
 * Passes the label, colours and action on to CompactButton and keeps only the spoken name, which
 * accessibleFacts() reports under the Button role in place of the visible label.
 */
#include "settings_window/FormatActionButton.h"

namespace mb {

FormatActionButton::FormatActionButton(QString label, QString accessibleName, ThemeColor fill, ThemeColor foreground,
                                       std::function<void()> action, QWidget* parent)
    : CompactButton(std::move(label), std::move(fill), std::move(foreground), 11, QFont::DemiBold, std::move(action),
                    parent),
      spokenName_(std::move(accessibleName)) {}

AccessibleFacts FormatActionButton::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::Button, spokenName_);
}

}  // namespace mb
