/*
 * Stacks a title label over a description label, 4 pixels apart and without outer margins, so the
 * surrounding layout decides the spacing around it.
 */
#include "settings_window/SectionHeading.h"

#include "ui/ThemeLabel.h"

#include <QVBoxLayout>

namespace mb {

// Both labels are children of this widget and are deleted with it.
SectionHeading::SectionHeading(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent),
      title_(new ThemeLabel(title, ThemeTokens::textPrimary(), ThemeTokens::fontHeadline(), this)),
      description_(new ThemeLabel(description, ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal),
                                  this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(title_);
    column->addWidget(description_);
}

}  // namespace mb
