#pragma once

#include <QObject>
#include <QPoint>

#include <memory>

class QSocketNotifier;

namespace mb {

class X11Connection;

// Hears every mouse-button press on the X display, whichever window it goes to, without
// taking it: XInput2 raw button events on a connection of its own. The press still
// reaches its target. Nothing is heard where no X display (or no XInput 2.2) is reachable.
// Main thread only.
class PointerPressWatcher : public QObject {
    Q_OBJECT
public:
    explicit PointerPressWatcher(QObject* parent = nullptr);
    ~PointerPressWatcher() override;

    // Whether presses are being heard.
    bool isListening() const;

Q_SIGNALS:
    // A button went down; `pointer` is the pointer's place on the root window, in X pixels.
    void pressed(QPoint pointer);

private:
    void readEvents();

    std::unique_ptr<X11Connection> connection_;
    QSocketNotifier* notifier_ = nullptr;
    quint8 xiOpcode_ = 0;
};

}  // namespace mb
