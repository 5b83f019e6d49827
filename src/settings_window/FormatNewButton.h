#pragma once

#include <QAbstractButton>

#include <functional>

class QMenu;

namespace mb {

// The formats tab's create button, "+ New…", across the foot of the list. A click hands
// over the keyboard modifiers held at that moment; its context menu offers "Create empty
// format". Main thread only.
class FormatNewButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FormatNewButton(QWidget* parent = nullptr);

    // A click, with the modifiers held when it happened.
    std::function<void(Qt::KeyboardModifiers)> onClick;
    // The context menu's one entry.
    std::function<void()> onCreateEmpty;

    // Shown at the pointer on a right click.
    QMenu* contextMenu() const { return menu_; }
    static QString createEmptyText();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    Qt::KeyboardModifiers clickModifiers_;
    QMenu* menu_ = nullptr;
};

}  // namespace mb
