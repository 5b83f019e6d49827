#include "ui/ElidingComboBox.h"

#include "ui/SymbolIcons.h"

#include <QEvent>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace mb {

namespace {

// The item role that holds a choice's symbol name.
constexpr int symbolRole = Qt::UserRole + 100;

// The label's room: the style's edit field less the icon the label draws before the text.
QString elided(const QComboBox& box, const QStyleOptionComboBox& option) {
    QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
    if (!option.currentIcon.isNull()) field.setLeft(field.left() + option.iconSize.width() + 4);
    // The style draws the text one pixel in from either side.
    return box.fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, field.width() - 2));
}

}  // namespace

QString ElidingComboBox::shownText() const {
    QStyleOptionComboBox option;
    initStyleOption(&option);
    return elided(*this, option);
}

QSize ElidingComboBox::minimumSizeHint() const {
    const QSize whole = QComboBox::minimumSizeHint();
    if (isEditable()) return whole;
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The label's room as elided() measures it: the icon and its gap, the ellipsis, a pixel
    // either side.
    int text = fontMetrics().horizontalAdvance(QChar(0x2026)) + 2;
    if (!option.currentIcon.isNull()) text += option.iconSize.width() + 4;
    const QSize least = style()->sizeFromContents(QStyle::CT_ComboBox, &option, QSize(text, fontMetrics().height()), this);
    return {std::min(whole.width(), least.width()), whole.height()};
}

void ElidingComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    if (!isEditable()) option.currentText = elided(*this, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void ElidingComboBox::addSymbolItem(const QString& symbol, const QString& text, const QVariant& data) {
    addItem(symbolIcon(symbol), text, data);
    setItemData(count() - 1, symbol, symbolRole);
}

QIcon ElidingComboBox::symbolIcon(const QString& symbol) const {
    const int side = iconSize().height();
    return QIcon(SymbolIcons::tinted(symbol, side, palette().color(QPalette::ButtonText), devicePixelRatioF()));
}

void ElidingComboBox::changeEvent(QEvent* e) {
    QComboBox::changeEvent(e);
    if (e->type() != QEvent::PaletteChange) return;
    for (int i = 0; i < count(); ++i)
        if (const QString symbol = itemData(i, symbolRole).toString(); !symbol.isEmpty()) setItemIcon(i, symbolIcon(symbol));
}

}  // namespace mb
