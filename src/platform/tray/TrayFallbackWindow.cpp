/*
 * Builds a one-row window of icon, status and clock, and turns left clicks on it into the tray
 * icon's clicked signal. The constructor creates the window and its labels, so the setters write
 * into them without null checks. The labels are the window's children and are destroyed with it.
 */
#include "platform/tray/TrayFallbackWindow.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

namespace mb {

namespace {

constexpr int minimumWidth = 300;
constexpr int iconSide = 22;

// The window's body: every left click anywhere in it counts as a click on the icon.
class ClickableWindow : public QWidget {
public:
    std::function<void(QPoint)> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The place of the release decides: dragging off the window before letting go cancels the
        // click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick)
            onClick(e->globalPosition().toPoint());
        QWidget::mouseReleaseEvent(e);
    }
};

}  // namespace

TrayFallbackWindow::TrayFallbackWindow(QObject* parent) : TrayIcon(parent) {
    // The window has no parent to delete it; the destructor does that.
    auto* w = new ClickableWindow();
    w->onClick = [this](QPoint p) { Q_EMIT clicked(p); };
    w->setWindowTitle(QStringLiteral("Murmurbridge"));
    // Closing this window does not count as closing the program's last window, which could end the
    // program.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    w->setMinimumWidth(minimumWidth);
    w->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    iconLabel_ = new QLabel(w);
    iconLabel_->setFixedSize(iconSide, iconSide);
    statusLabel_ = new QLabel(w);
    // Without a fixed format QLabel guesses, and text that looks like markup would be rendered as
    // such.
    statusLabel_->setTextFormat(Qt::PlainText);
    clockLabel_ = new QLabel(w);
    clockLabel_->setTextFormat(Qt::PlainText);
    QFont mono = clockLabel_->font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    clockLabel_->setFont(mono);
    row->addWidget(iconLabel_);
    row->addWidget(statusLabel_, 1);
    row->addWidget(clockLabel_);
    window_ = w;
}

TrayFallbackWindow::~TrayFallbackWindow() { delete window_; }

void TrayFallbackWindow::setIcon(const QIcon& icon) {
    icon_ = icon;
    window_->setWindowIcon(icon);
    // The size is in logical pixels: at a device pixel ratio of 2 the icon is asked for 44 device
    // pixels a side.
    iconLabel_->setPixmap(icon.pixmap(QSize(iconSide, iconSide), window_->devicePixelRatioF()));
}

void TrayFallbackWindow::setAccessibleLabel(const QString& label) {
    window_->setAccessibleName(label);
    statusLabel_->setAccessibleName(label);
}

void TrayFallbackWindow::setStatusText(const QString& text) { statusLabel_->setText(text); }

void TrayFallbackWindow::setTitle(const QString& title) {
    clockLabel_->setText(title.trimmed());
    // A blank title takes the label out of the row; " 1:05" shows as "1:05".
    clockLabel_->setVisible(!title.trimmed().isEmpty());
}

void TrayFallbackWindow::setToolTip(const QString& toolTip) { window_->setToolTip(toolTip); }

std::optional<QRect> TrayFallbackWindow::geometry() const {
    if (!window_->isVisible()) return std::nullopt;
    return window_->frameGeometry();
}

void TrayFallbackWindow::show() {
    window_->show();
    window_->raise();
}

void TrayFallbackWindow::hide() { window_->hide(); }

QString TrayFallbackWindow::statusText() const { return statusLabel_->text(); }
// isVisibleTo() leaves the window's own visibility out, so a running clock is reported even while
// the window is hidden.
QString TrayFallbackWindow::clockText() const { return clockLabel_->isVisibleTo(window_) ? clockLabel_->text() : QString(); }

}  // namespace mb
