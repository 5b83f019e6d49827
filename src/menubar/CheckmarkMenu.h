#pragma once

#include <QMenu>

namespace mb {

// A drop-down menu whose current item carries a check mark symbol at its trailing end,
// not the style's check box; every item keeps room for it so the names line up.
// Main thread only.
class CheckmarkMenu : public QMenu {
    Q_OBJECT
public:
    using QMenu::QMenu;

    // An item showing `title`, marked when `marked`; triggered like any other action.
    QAction* addMarkedAction(const QString& title, bool marked);

    static bool isMarked(const QAction* action);
    // The item's title without the room kept for the mark.
    static QString title(const QAction* action);

protected:
    void paintEvent(QPaintEvent* e) override;
};

}  // namespace mb
