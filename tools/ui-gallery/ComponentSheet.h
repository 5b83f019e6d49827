#pragma once

#include <QList>
#include <QWidget>

namespace mb {

class MenuItemRow;
class WaveformView;

// Every kit component in its documented states, on the theme's background. Main
// thread only.
class ComponentSheet : public QWidget {
    Q_OBJECT
public:
    explicit ComponentSheet(QWidget* parent = nullptr);

    // The menu row drawn as if the pointer were over it.
    MenuItemRow* hoveredRow() const { return hoveredRow_; }
    // The meters, at a low, a middle and a full level.
    const QList<WaveformView*>& meters() const { return meters_; }

    // Marks the first menu row as hovered (for still pictures of the sheet).
    void showHover();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MenuItemRow* hoveredRow_ = nullptr;
    QList<WaveformView*> meters_;
};

}  // namespace mb
