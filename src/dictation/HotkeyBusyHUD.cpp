#include "dictation/HotkeyBusyHUD.h"

#include "ui/ThemeTokens.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace mb {

namespace {

constexpr int insetX = 18;
constexpr int insetY = 12;
constexpr int cornerRadius = 12;
constexpr int topGap = 12;
// The desktop's standard text size, in the kit's points (logical pixels).
constexpr qreal standardFontSize = 13;

struct FittedText {
    QString text;
    QSize size;
};

// The message wrapped by words at the label's widest, cut to its first lines with an
// ellipsis where it goes on.
FittedText fitText(const QString& message, const QFont& font, int maxWidth, int maxLines) {
    const QFontMetrics fm(font);
    QTextLayout layout(message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    qreal widest = 0;
    int cutAt = -1;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(maxWidth);
        if (lines.size() == maxLines) {
            cutAt = line.textStart();
            break;
        }
        lines << message.mid(line.textStart(), line.textLength()).trimmed();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    if (cutAt >= 0 && !lines.isEmpty()) {
        lines.last() = fm.elidedText(lines.last() + QLatin1Char(' ') + message.mid(cutAt), Qt::ElideRight, maxWidth);
        widest = std::max<qreal>(widest, fm.horizontalAdvance(lines.last()));
    }
    if (lines.isEmpty()) lines << QString();
    const int width = std::min(maxWidth, int(std::ceil(widest)));
    return {lines.join(QLatin1Char('\n')), QSize(width, fm.lineSpacing() * int(lines.size()))};
}

}  // namespace

NonActivatingHUDPanel::NonActivatingHUDPanel(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void NonActivatingHUDPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(path, ThemeTokens::surface().withOpacity(0.96).in(this));
}

HotkeyBusyHUD& HotkeyBusyHUD::shared() {
    static HotkeyBusyHUD* hud = new HotkeyBusyHUD();
    return *hud;
}

HotkeyBusyHUD::HotkeyBusyHUD(QObject* parent) : QObject(parent) {
    schedule = [this](std::chrono::milliseconds delay, std::function<void()> step) {
        QTimer::singleShot(delay, this, std::move(step));
    };
    pointerLocation = [] { return QCursor::pos(); };
}

HotkeyBusyHUD::~HotkeyBusyHUD() { delete panel_; }

void HotkeyBusyHUD::makePanel() {
    panel_ = new NonActivatingHUDPanel();
    panel_->resize(320, 44);
    label_ = new QLabel(panel_);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    label_->setFont(ThemeTokens::systemFont(standardFontSize, QFont::Medium));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, ThemeTokens::textPrimary().in(panel_));
    label_->setPalette(palette);
    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(insetX, insetY, insetX, insetY);
    layout->addWidget(label_);
}

void HotkeyBusyHUD::show(const QString& message) {
    if (!panel_) makePanel();
    if (fade_) fade_->stop();

    const FittedText fitted = fitText(message, label_->font(), labelMaxWidth, maxLines);
    label_->setText(fitted.text);
    label_->setFixedSize(fitted.size);
    label_->setAccessibleName(message);
    panel_->setAccessibleName(message);

    const QSize size = fitted.size + QSize(2 * insetX, 2 * insetY);
    panel_->setFixedSize(size);
    position(size);
    panel_->setWindowOpacity(1.0);
    panel_->show();
    panel_->raise();

    QAccessibleEvent announcement(label_, QAccessible::Alert);
    QAccessible::updateAccessibility(&announcement);

    const int shown = ++generation_;
    QPointer<HotkeyBusyHUD> self(this);
    schedule(visibleDuration, [self, shown] {
        if (self) self->fadeOut(shown);
    });
}

void HotkeyBusyHUD::fadeOut(int shownGeneration) {
    if (generation_ != shownGeneration || !panel_) return;
    fade_ = new QPropertyAnimation(panel_, "windowOpacity", panel_);
    fade_->setDuration(int(fadeDuration * 1000));
    fade_->setStartValue(panel_->windowOpacity());
    fade_->setEndValue(0.0);
    fade_->start(QAbstractAnimation::DeleteWhenStopped);
    QPointer<HotkeyBusyHUD> self(this);
    schedule(removeAfterFade, [self, shownGeneration] {
        if (self && self->generation_ == shownGeneration && self->panel_) self->panel_->hide();
    });
}

bool HotkeyBusyHUD::isFading() const { return fade_ && fade_->state() == QAbstractAnimation::Running; }

void HotkeyBusyHUD::position(QSize size) {
    const QPoint pointer = pointerLocation ? pointerLocation() : QCursor::pos();
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->geometry().contains(pointer)) {
            screen = s;
            break;
        }
    }
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect visible = screen->availableGeometry();
    panel_->move(visible.x() + visible.width() / 2 - size.width() / 2, visible.top() + topGap);
}

}  // namespace mb
