#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace mb {

class AppSettings;
class ModelManager;
class OnboardingControllerStart;
class StatusManager;

// The first-run window itself: fixed size, a close button only, moved by dragging its
// background. The desktop's close is refused and handed to the controller instead.
// Main thread only.
class OnboardingWindow : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWindow(std::function<void()> onCloseRequest);

protected:
    void closeEvent(QCloseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    friend class OnboardingWindowController;
    std::function<void()> onCloseRequest_;
    bool closing_ = false;  // set while the controller itself closes the window
    bool fading_ = false;   // its fade-out runs; it closes itself at the end
};

// Owns the first-run window: opens it with a short fade and rise, closes it with a fade
// and sink, and tells the application once that the onboarding is over, whether the
// user finished or closed the window. Main thread only.
class OnboardingWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int windowWidth = 520;
    static constexpr int windowHeight = 580;

    explicit OnboardingWindowController(QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Opens a new window on the Welcome step; a window already shown is closed first and
    // its completion dropped without being called.
    void show(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
              std::shared_ptr<OnboardingControllerStart> controllerStart, std::function<void()> onComplete);
    // Closes the window and calls the completion, at most once per show.
    void dismiss();

    OnboardingWindow* window() const { return window_; }
    bool hasCompletion() const { return bool(onComplete_); }

    // Whether the platform lets a program place its windows (Qt's Wayland platform does not).
    static bool platformMovesWindows();

private:
    QPointer<OnboardingWindow> window_;
    std::function<void()> onComplete_;
};

}  // namespace mb
