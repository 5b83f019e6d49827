#pragma once

#include <QObject>
#include <QPointer>

#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace mb {

class AppStatus;
class StatusManager;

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

    // Keeps the icon's tooltip and the fallback window on the status's current line, so the
    // launch progress and a failure are visible without the log. The status must outlive
    // the shell.
    void followStatus(StatusManager& status);
    // The line a status shows: an error's message, else the status's display text.
    static QString statusLine(const AppStatus& status);
    QString toolTip() const { return toolTip_; }

    bool usesTrayIcon() const { return tray_ != nullptr; }
    QAction* quitAction() const { return quitAction_; }
    QWidget* fallbackWindow() const { return fallback_; }

Q_SIGNALS:
    void quitRequested();

private:
    void showStatusLine(const QString& line);

    QString toolTip_;
    QString statusLine_;
    QPointer<QLabel> statusLabel_;
    QMenu* menu_ = nullptr;
    QAction* quitAction_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<QWidget> fallback_;
};

}  // namespace mb
