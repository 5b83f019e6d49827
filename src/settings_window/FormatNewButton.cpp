/*
 * Draws a symbol and a label as a button and passes each click on with its keyboard modifiers.
 * Mouse and key handlers store the modifiers first and then call the base class, whose clicked
 * signal reads them, hands them to onClick and clears them. A right click opens a menu whose one
 * entry runs onCreateEmpty. Both callbacks may be left empty.
 */
#include "settings_window/FormatNewButton.h"

#include "ui/SymbolIcons.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>

namespace mb {

namespace {

constexpr int insetX = 12;
constexpr int insetY = 10;
constexpr int symbolSide = 14;
constexpr int spacing = 4;

}  // namespace

FormatNewButton::FormatNewButton(QWidget* parent) : QAbstractButton(parent) {
    UiKit::ensureInstalled();
    setText(tr("+ New…"));
    setAccessibleName(tr("Create New Format"));
    setAccessibleDescription(tr("Opens the format assistant"));
    setFont(ThemeTokens::fontBody());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("newFormatMenu"));
    connect(menu_->addAction(createEmptyText()), &QAction::triggered, this, [this] {
        if (onCreateEmpty) onCreateEmpty();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onClick) onClick(clickModifiers_);
        // Cleared after use, so a later click made from code doesn't inherit them.
        clickModifiers_ = {};
    });
}

QString FormatNewButton::createEmptyText() { return tr("Create empty format"); }

// The insets on both sides plus symbol, gap and text. A text 50 wide and 17 high gives 24 + 14 + 4
// + 50 = 92 by 20 + 17 = 37.
QSize FormatNewButton::sizeHint() const {
    const QFontMetrics m(font());
    return {2 * insetX + symbolSide + spacing + m.horizontalAdvance(text()), 2 * insetY + std::max(symbolSide, m.height())};
}

void FormatNewButton::mouseReleaseEvent(QMouseEvent* e) {
    // The modifiers of the click itself, not whatever is held when the signal runs.
    clickModifiers_ = e->modifiers();
    QAbstractButton::mouseReleaseEvent(e);
}

void FormatNewButton::keyPressEvent(QKeyEvent* e) {
    // Space clicks on release, so the modifiers stored at the press are the ones handed over.
    clickModifiers_ = QGuiApplication::queryKeyboardModifiers();
    QAbstractButton::keyPressEvent(e);
}

void FormatNewButton::contextMenuEvent(QContextMenuEvent* e) {
    menu_->popup(e->globalPos());
    e->accept();
}

void FormatNewButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = ThemeTokens::callToAction().in(this);
    const QRectF content = QRectF(rect()).adjusted(insetX, insetY, -insetX, -insetY);
    SymbolIcons::paint(p, QRectF(content.left(), content.center().y() - symbolSide / 2.0, symbolSide, symbolSide),
                       QStringLiteral("plus.circle"), symbolSide, colour);
    p.setFont(font());
    p.setPen(colour);
    p.drawText(content.adjusted(symbolSide + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    if (hasFocus()) {
        p.setPen(QPen(ThemeTokens::accent().in(this), 1));
        // Moved in by half a pixel, so the 1-wide line falls on whole pixels inside the edge.
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

}  // namespace mb
