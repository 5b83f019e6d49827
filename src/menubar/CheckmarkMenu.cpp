/*
 * Builds menu items whose mark is a property on the action, not Qt's checked state, and paints the
 * marks over the finished menu. The padding added to each title reserves the column where the mark
 * goes, and title() cuts it off again.
 */
#include "menubar/CheckmarkMenu.h"

#include "ui/SymbolIcons.h"

#include <QPainter>

namespace mb {

namespace {

constexpr char kMarkedProperty[] = "mbCheckmark";
constexpr int kMarkSide = 12;
// Two em spaces after a tab: the menu keeps them as its shortcut column, where the mark is drawn.
const QString kRoom = QStringLiteral("\t\u2003\u2003");

}  // namespace

QAction* CheckmarkMenu::addMarkedAction(const QString& title, bool marked) {
    QAction* action = addAction(title + kRoom);
    action->setProperty(kMarkedProperty, marked);
    return action;
}

bool CheckmarkMenu::isMarked(const QAction* action) { return action && action->property(kMarkedProperty).toBool(); }

QString CheckmarkMenu::title(const QAction* action) {
    const QString text = action->text();
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // Cuts at the first tab, so a title that holds a tab itself comes back shortened.
    return tab < 0 ? text : text.left(tab);
}

void CheckmarkMenu::paintEvent(QPaintEvent* e) {
    QMenu::paintEvent(e);
    QPainter p(this);
    for (QAction* action : actions()) {
        if (!isMarked(action)) continue;
        const QRect item = actionGeometry(action);
        const QColor color = palette().color(action == activeAction() ? QPalette::HighlightedText : QPalette::Text);
        // With the item's right edge at 199, the 16 px box starts at 175 and ends at 191, leaving
        // 8 px free.
        const QRectF place(item.right() - 8 - kMarkSide - 4, item.top(), kMarkSide + 4, item.height());
        SymbolIcons::paint(p, place, QStringLiteral("checkmark"), kMarkSide, color);
    }
}

}  // namespace mb
