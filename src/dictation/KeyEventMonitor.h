#pragma once

#include <QWidget>

#include <functional>
#include <memory>

namespace mb {

class LocalKeyMonitor;
struct LocalKeyEvent;

// An invisible, zero-size view of the menu window that handles its two standard
// shortcuts: Ctrl+comma opens the settings and Ctrl+Q quits (Command on the other
// platform). It listens to the program's key presses exactly while it sits in a window.
// Main thread only.
class KeyEventNSView : public QWidget {
    Q_OBJECT
public:
    explicit KeyEventNSView(QWidget* parent = nullptr);
    ~KeyEventNSView() override;

    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;

    bool hasMonitor() const { return bool(monitor_); }

    void installMonitor();
    void removeMonitor();
    // Whether the press is swallowed; deliver = false only asks.
    bool handleKeyDown(const LocalKeyEvent& event, bool deliver = true);

protected:
    bool event(QEvent* event) override;

private:
    std::unique_ptr<LocalKeyMonitor> monitor_;
};

// What the menu window places as its background: the two actions of its shortcuts.
struct KeyEventMonitor {
    std::function<void()> onOpenSettings;
    std::function<void()> onQuit;

    // A new view with this monitor's callbacks.
    KeyEventNSView* makeView(QWidget* parent) const;
    // Gives the view this monitor's current callbacks.
    void updateView(KeyEventNSView& view) const;
};

}  // namespace mb
