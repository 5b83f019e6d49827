#include "menubar/PopoverWindow.h"

#include "ui/ThemeTokens.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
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
    // A row that changes its own height asks its parents for a new layout; the fixed height
    // of the content stops that request there, so the window listens for it.
    content->installEventFilter(this);
}

int PopoverWindow::contentHeight() const {
    if (!content_) return 0;
    return content_->hasHeightForWidth() ? content_->heightForWidth(content_->width()) : content_->sizeHint().height();
}

void PopoverWindow::fitToContent() {
    if (content_) content_->setFixedHeight(contentHeight());
    adjustSize();
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* e) {
    if (watched == content_ && e->type() == QEvent::LayoutRequest && !heightCheckScheduled_) {
        heightCheckScheduled_ = true;
        // After the request has been laid out, and once for a burst of them.
        QTimer::singleShot(0, this, [this] {
            heightCheckScheduled_ = false;
            if (content_ && contentHeight() != content_->height()) Q_EMIT contentHeightChanged();
        });
    }
    return QWidget::eventFilter(watched, e);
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
