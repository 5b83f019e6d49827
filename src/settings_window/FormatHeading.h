#pragma once

#include "ui/AccessibleView.h"
#include "ui/ThemeLabel.h"

namespace mb {

// A title in the formats tab that assistive technology announces as a heading.
// Main thread only.
class FormatHeading : public ThemeLabel, public AccessibleView {
    Q_OBJECT
public:
    FormatHeading(const QString& text, ThemeColor color, const QFont& font, QWidget* parent = nullptr)
        : ThemeLabel(text, std::move(color), font, parent) {}

    AccessibleFacts accessibleFacts() const override { return AccessibleFacts::named(QAccessible::Heading, text()); }
};

}  // namespace mb
