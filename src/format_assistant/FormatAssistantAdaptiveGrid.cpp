#include "format_assistant/FormatAssistantAdaptiveGrid.h"

#include <QGridLayout>
#include <QResizeEvent>

#include <algorithm>

namespace mb {

FormatAssistantAdaptiveGrid::FormatAssistantAdaptiveGrid(int minimumColumnWidth, int spacing,
                                                         Qt::Alignment itemAlignment, QWidget* parent)
    : QWidget(parent), minimumColumnWidth_(minimumColumnWidth), spacing_(spacing), itemAlignment_(itemAlignment),
      grid_(new QGridLayout(this)) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(spacing);
    grid_->setVerticalSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int FormatAssistantAdaptiveGrid::columnsFor(int width, int minimumColumnWidth, int spacing) {
    return std::max(1, (width + spacing) / (minimumColumnWidth + spacing));
}

void FormatAssistantAdaptiveGrid::addItem(QWidget* item) {
    item->setParent(this);
    items_.append(item);
    relayout(columns_);
}

void FormatAssistantAdaptiveGrid::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    const int columns = columnsFor(e->size().width(), minimumColumnWidth_, spacing_);
    if (columns != columns_) relayout(columns);
}

void FormatAssistantAdaptiveGrid::relayout(int columns) {
    for (QWidget* item : std::as_const(items_)) grid_->removeWidget(item);
    for (int c = 0; c < grid_->columnCount(); ++c) {
        grid_->setColumnMinimumWidth(c, 0);
        grid_->setColumnStretch(c, 0);
    }
    columns_ = columns;
    for (int i = 0; i < items_.size(); ++i) grid_->addWidget(items_[i], i / columns, i % columns, itemAlignment_);
    for (int c = 0; c < columns; ++c) {
        grid_->setColumnMinimumWidth(c, minimumColumnWidth_);
        grid_->setColumnStretch(c, 1);
    }
}

}  // namespace mb
