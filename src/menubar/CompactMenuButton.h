#pragma once

#include <QToolButton>

namespace mb {

class CheckmarkMenu;

// The small menu of a menu row: the current choice in 12 pt medium text with a chevron
// after it, on the surface colour with rounded corners, and no system menu arrow; a
// click drops down its menu. Main thread only.
class CompactMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit CompactMenuButton(QWidget* parent = nullptr);

    CheckmarkMenu* checkmarkMenu() const { return menu_; }
    // Gives another menu button this look; the speech row keeps its own menu, with sections.
    static void applyStyle(QToolButton& button);

private:
    CheckmarkMenu* menu_;
};

}  // namespace mb
