#include "format_assistant/FormatAssistantChipRow.h"

#include "format_assistant/FormatAssistantAdaptiveGrid.h"
#include "format_assistant/FormatAssistantChip.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"

#include <QVBoxLayout>

namespace mb {

FormatAssistantChipRow::FormatAssistantChipRow(const QString& label, const QStringList& titles,
                                               std::function<void(int)> onSelect, QWidget* parent)
    : QWidget(parent), grid_(new FormatAssistantAdaptiveGrid(minimumChipColumn, 8, Qt::AlignLeft | Qt::AlignVCenter)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    if (!label.isEmpty()) column->addWidget(new ThemeLabel(label, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this));
    column->addWidget(grid_);
    for (int i = 0; i < titles.size(); ++i) {
        auto* chip = new FormatAssistantChip(titles[i], false, [onSelect, i] {
            if (onSelect) onSelect(i);
        });
        chips_.append(chip);
        grid_->addItem(chip);
    }
}

void FormatAssistantChipRow::setSelection(int index) {
    selection_ = index;
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setSelected(i == index);
}

FormatAssistantChip* FormatAssistantChipRow::chip(int index) const { return chips_.value(index); }

}  // namespace mb
