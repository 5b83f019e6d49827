/*
 * Draws a flat button from an optional flag, a text and a chevron, and opens a menu below itself
 * when clicked. setLabel stores the strings and asks for a new layout as well as a repaint.
 * sizeHint and paintEvent then measure the same strings with the same font and insets, so the two
 * must be changed together. The menu starts empty and is filled by whoever takes it from menu().
 */
#include "settings_window/FormatLanguageButton.h"

#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace mb {

namespace {

constexpr int insetX = 12;
constexpr int insetY = 8;
constexpr int spacing = 8;
constexpr int chevronSide = 9;

}  // namespace

FormatLanguageButton::FormatLanguageButton(QWidget* parent) : QAbstractButton(parent), menu_(new QMenu(this)) {
    UiKit::ensureInstalled();
    menu_->setObjectName(QStringLiteral("languageMenu"));
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // (0, height()) is just below the button's left edge, so the menu drops down from there. popup
    // returns at once instead of waiting for a choice.
    connect(this, &QAbstractButton::clicked, this, [this] { menu_->popup(mapToGlobal(QPoint(0, height()))); });
}

QFont FormatLanguageButton::labelFont() const { return ThemeTokens::systemFont(13, QFont::Medium); }

void FormatLanguageButton::setLabel(const std::optional<QString>& flag, const QString& text,
                                    const QString& accessibleName) {
    flag_ = flag;
    setText(text);
    name_ = accessibleName;
    updateGeometry();
    update();
}

QSize FormatLanguageButton::sizeHint() const {
    const QFontMetrics m(labelFont());
    // With a text 60 wide this gives 24 + 60 + 8 + 9 = 101; a flag 16 wide adds 16 + 8, making
    // 125.
    int width = 2 * insetX + m.horizontalAdvance(text()) + spacing + chevronSide;
    if (flag_) width += m.horizontalAdvance(*flag_) + spacing;
    return {width, 2 * insetY + m.height()};
}

AccessibleFacts FormatLanguageButton::accessibleFacts() const {
    return AccessibleFacts::named(QAccessible::ButtonMenu, name_);
}

void FormatLanguageButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, ThemeTokens::surfaceStrong().in(this));
    if (hasFocus()) {
        p.setPen(QPen(ThemeTokens::accent().in(this), 1));
        p.drawPath(path);
    }
    const QFontMetrics m(labelFont());
    p.setFont(labelFont());
    p.setPen(ThemeTokens::textPrimary().in(this));
    // x moves right past each drawn part by its width plus spacing, the same sum as in sizeHint,
    // which leaves insetX free after the chevron.
    qreal x = insetX;
    const QRectF line(0, insetY, width(), height() - 2 * insetY);
    if (flag_) {
        p.drawText(QRectF(x, line.top(), m.horizontalAdvance(*flag_), line.height()), Qt::AlignVCenter, *flag_);
        x += m.horizontalAdvance(*flag_) + spacing;
    }
    p.drawText(QRectF(x, line.top(), m.horizontalAdvance(text()), line.height()), Qt::AlignVCenter, text());
    x += m.horizontalAdvance(text()) + spacing;
    SymbolIcons::paint(p, QRectF(x, line.center().y() - chevronSide / 2.0, chevronSide, chevronSide),
                       QStringLiteral("chevron.down"), chevronSide, ThemeTokens::textMuted().in(this));
}

}  // namespace mb
