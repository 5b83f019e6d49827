#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QSystemTrayIcon;
#include <QWidget>

namespace mb {

// The program's presence on the desktop: the tray icon with its menu, or a small
// window when no tray host runs. Main thread only.
class TrayShell : public QObject {
    Q_OBJECT
public:
    explicit TrayShell(QObject* parent = nullptr);
    ~TrayShell() override;

    // Shows the tray icon, or the fallback window when the desktop has no tray.
    void show();

    // Another copy asked this one to come forward: open the menu or raise the window.
    void bringToFront();

    bool usesTrayIcon() const { return tray_ != nullptr; }
    QAction* quitAction() const { return quitAction_; }
    QWidget* fallbackWindow() const { return fallback_; }

Q_SIGNALS:
    void quitRequested();

private:
    QMenu* menu_ = nullptr;
    QAction* quitAction_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> fallback_;
};

}  // namespace mb
