#pragma once

#include <QPointer>
#include <QWidget>

namespace mb {

// The popover under the tray icon: a frameless top-level window around the menu, as tall
// as its content. Not a Qt popup, which would grab the keyboard and the pointer from the
// application being dictated into. Made to take no focus during a capture; its flags are
// fixed once it is shown, so a window that must take focus later is made anew.
// Main thread only.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    PopoverWindow(QWidget* content, bool takesFocus);

    QWidget* content() const { return content_; }
    // Takes the content's height at its fixed width (wrapped lines counted as laid out).
    void fitToContent();
    // The height fitToContent gives the content.
    int contentHeight() const;
    bool takesFocus() const { return takesFocus_; }

Q_SIGNALS:
    // Closed by any means (a click outside, the menu's own close, Escape).
    void closed();
    // A row of the content grew or shrank by itself (live words, a result, a failure line):
    // the content needs another height than the window gives it. Once per turn.
    void contentHeightChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPointer<QWidget> content_;
    bool takesFocus_;
    bool heightCheckScheduled_ = false;
};

}  // namespace mb
