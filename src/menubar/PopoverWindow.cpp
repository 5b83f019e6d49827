#include "menubar/PopoverWindow.h"

#include "ui/ThemeTokens.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace mb {

PopoverWindow::PopoverWindow(QWidget* content, bool takesFocus)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                  (takesFocus ? Qt::WindowFlags() : Qt::WindowDoesNotAcceptFocus)),
      content_(content), takesFocus_(takesFocus) {
    setObjectName(QStringLiteral("MurmurbridgePopover"));
    setWindowTitle(QStringLiteral("Murmurbridge"));
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_DeleteOnClose);
    if (!takesFocus) setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    content->setParent(this);
    layout->addWidget(content);
}

void PopoverWindow::fitToContent() {
    if (content_) {
        const int width = content_->width();
        content_->setFixedHeight(content_->hasHeightForWidth() ? content_->heightForWidth(width)
                                                               : content_->sizeHint().height());
    }
    adjustSize();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ThemeTokens::background().in(this));
}

void PopoverWindow::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(e);
}

void PopoverWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    Q_EMIT closed();
}

}  // namespace mb
