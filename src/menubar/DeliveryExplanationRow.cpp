/*
 * Lays out one row from a symbol and an explanatory text, both chosen by the capture profile when
 * the row is built; another profile needs a new row.
 */
#include "menubar/DeliveryExplanationRow.h"

#include "menubar/MenuHelpers.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QHBoxLayout>

namespace mb {

DeliveryExplanationRow::DeliveryExplanationRow(CaptureProfile profile, QWidget* parent)
    : QWidget(parent),
      symbol_(profile == CaptureProfile::session ? QStringLiteral("macwindow") : QStringLiteral("text.cursor")) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new SymbolView(symbol_, 11, ThemeTokens::textMuted(), this), 0, Qt::AlignVCenter);
    text_ = new ThemeLabel(deliveryExplanationText(profile), ThemeTokens::textMuted(),
                           ThemeTokens::systemFont(11, QFont::Normal), this);
    // Wrapping together with the stretch of 1 lets a long text take the remaining width and grow
    // downwards.
    text_->setWordWrap(true);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    setAccessibleName(text_->text());
}

QString DeliveryExplanationRow::text() const { return text_->text(); }

}  // namespace mb
