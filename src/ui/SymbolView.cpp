#include "ui/SymbolView.h"

#include "ui/SymbolIcons.h"
#include "ui/UiKit.h"

#include <QPainter>

namespace mb {

SymbolView::SymbolView(QString symbol, int size, ThemeColor color, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), size_(size), color_(std::move(color)) {
    UiKit::ensureInstalled();
    setFixedSize(size_, size_);
}

AccessibleFacts SymbolView::accessibleFacts() const {
    return AccessibleFacts::decoration();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    SymbolIcons::paint(p, rect(), symbol_, size_, color_.in(this));
}

}  // namespace mb
