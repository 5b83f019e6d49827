#include "ui/MenuItemRow.h"

#include "ui/KitDrawing.h"
#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace mb {

namespace {
constexpr qreal kSpacing = 8;
constexpr qreal kIconFrame = 16;
constexpr qreal kHorizontalInset = 12;
constexpr qreal kVerticalInset = 8;
constexpr qreal kCornerRadius = 6;

const QFont& labelFont() {
    static const QFont f = ThemeTokens::systemFont(13, QFont::Normal);
    return f;
}
const QFont& shortcutFont() {
    static const QFont f = ThemeTokens::systemFont(11, QFont::Normal);
    return f;
}
int iconSide() { return ThemeTokens::fontBody().pixelSize(); }
}  // namespace

MenuItemRow::MenuItemRow(QString icon, QString label, QString shortcut, std::function<void()> action,
                         QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), shortcut_(std::move(shortcut)), action_(std::move(action)) {
    UiKit::ensureInstalled();
    setText(label);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize MenuItemRow::minimumSizeHint() const {
    const QFontMetricsF label(labelFont());
    const QFontMetricsF keys(shortcutFont());
    qreal w = kHorizontalInset + kIconFrame + kSpacing + label.horizontalAdvance(text()) + kHorizontalInset;
    qreal h = qMax<qreal>(iconSide(), label.height());
    if (!shortcut_.isEmpty()) {
        // The flexible space keeps at least the row's spacing on each side.
        w += kSpacing + kSpacing + keys.horizontalAdvance(shortcut_);
        h = qMax(h, keys.height());
    }
    return QSize(qCeil(w), qCeil(h + 2 * kVerticalInset));
}

QSize MenuItemRow::sizeHint() const { return minimumSizeHint(); }

AccessibleFacts MenuItemRow::accessibleFacts() const {
    AccessibleFacts f = AccessibleFacts::named(QAccessible::Button, text());
    if (!shortcut_.isEmpty()) f.description = tr("Shortcut: %1").arg(shortcut_);
    return f;
}

void MenuItemRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    if (isHovered_) p.fillPath(KitDrawing::roundedRect(r, kCornerRadius), ThemeTokens::hoverFill().in(this));

    const QRectF content = r.adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset);
    SymbolIcons::paint(p, QRectF(content.left(), content.top(), kIconFrame, content.height()), icon_, iconSide(),
                       ThemeTokens::textSecondary().in(this));

    qreal right = content.right();
    if (!shortcut_.isEmpty()) {
        const QFontMetricsF keys(shortcutFont());
        const qreal w = keys.horizontalAdvance(shortcut_);
        p.setFont(shortcutFont());
        p.setPen(ThemeTokens::textMuted().in(this));
        p.drawText(QRectF(right - w, content.top(), w, content.height()),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut_);
        right -= w + 2 * kSpacing;
    }
    const qreal left = content.left() + kIconFrame + kSpacing;
    const QRectF labelRect(left, content.top(), qMax<qreal>(0, right - left), content.height());
    p.setFont(labelFont());
    p.setPen(ThemeTokens::textPrimary().in(this));
    p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               QFontMetricsF(labelFont()).elidedText(text(), Qt::ElideRight, labelRect.width() + 0.5));
    KitDrawing::focusRing(p, this, r, kCornerRadius);
}

void MenuItemRow::setHovered(bool hovered) {
    if (isHovered_ == hovered) return;
    isHovered_ = hovered;
    update();
}

void MenuItemRow::enterEvent(QEnterEvent* e) {
    setHovered(true);
    QAbstractButton::enterEvent(e);
}

void MenuItemRow::leaveEvent(QEvent* e) {
    setHovered(false);
    QAbstractButton::leaveEvent(e);
}

void MenuItemRow::showEvent(QShowEvent* e) {
    // Each showing starts without the highlight; the pointer sets it when it enters.
    setHovered(false);
    QAbstractButton::showEvent(e);
}

void MenuItemRow::hideEvent(QHideEvent* e) {
    setHovered(false);
    QAbstractButton::hideEvent(e);
}

void MenuItemRow::focusInEvent(QFocusEvent* e) {
    KitDrawing::noteFocusIn(this, e->reason());
    QAbstractButton::focusInEvent(e);
}

}  // namespace mb
