/*
 * Sets up a frameless scroll area whose content widget holds one top-aligned column for callers to
 * fill.
 */
#include "settings_window/ScrollPage.h"

#include <QVBoxLayout>

namespace mb {

ScrollPage::ScrollPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which matters because the horizontal bar is off
    // and wider content could not be reached by one.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(24);
    column_->setAlignment(Qt::AlignTop);
    setWidget(content);
    // setWidget turns the fill on; the page shows the window's background.
    content->setAutoFillBackground(false);
}

void ScrollPage::endWithSpace() { column_->addStretch(1); }

}  // namespace mb
