#include "onboarding/OnboardingWindowController.h"

#include "onboarding/OnboardingControllerStart.h"
#include "onboarding/OnboardingView.h"
#include "platform/log/Logger.h"
#include "platform/motion/ReduceMotion.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace mb {

namespace {

constexpr int kRise = 12;

// The window's fade, with its rise or sink where the platform lets windows move.
QParallelAnimationGroup* animateWindow(QWidget* window, qreal opacity, QPoint origin, QEasingCurve::Type curve,
                                       int durationMs) {
    auto* group = new QParallelAnimationGroup(window);
    auto add = [&](const char* property, const QVariant& value) {
        auto* a = new QPropertyAnimation(window, property, group);
        a->setDuration(durationMs);
        a->setEndValue(value);
        a->setEasingCurve(curve);
    };
    add("windowOpacity", opacity);
    if (OnboardingWindowController::platformMovesWindows()) add("pos", origin);
    return group;
}

}  // namespace

OnboardingWindow::OnboardingWindow(std::function<void()> onCloseRequest)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      onCloseRequest_(std::move(onCloseRequest)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void OnboardingWindow::closeEvent(QCloseEvent* e) {
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (closing_) {
        e->accept();
        return;
    }
    // Only the controller closes the window; the close button asks it to.
    e->ignore();
    if (onCloseRequest_) onCloseRequest_();
}

void OnboardingWindow::mousePressEvent(QMouseEvent* e) {
    // A press that no child took lands on the background: the window moves with the pointer.
    if (e->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        e->accept();
        return;
    }
    QWidget::mousePressEvent(e);
}

OnboardingWindowController::OnboardingWindowController(QObject* parent) : QObject(parent) {}

OnboardingWindowController::~OnboardingWindowController() {
    // A window in its fade-out still closes and completes on its own.
    if (window_ && !window_->fading_) delete window_.data();
}

bool OnboardingWindowController::platformMovesWindows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void OnboardingWindowController::show(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
                                      std::shared_ptr<OnboardingControllerStart> controllerStart,
                                      std::function<void()> onComplete) {
    if (window_) {
        OnboardingWindow* old = window_;
        window_ = nullptr;
        old->closing_ = true;
        old->close();
        old->deleteLater();
    }
    onComplete_ = std::move(onComplete);

    auto* window = new OnboardingWindow([self = QPointer<OnboardingWindowController>(this)] {
        if (self) self->dismiss();
    });
    window->setWindowTitle(tr("Welcome to Murmurbridge"));
    window->setFixedSize(windowWidth, windowHeight);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new OnboardingView(settings, modelManager, status, std::move(controllerStart),
                                         [self = QPointer<OnboardingWindowController>(this)] {
                                             if (self) self->dismiss();
                                         },
                                         window));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QPoint centred = area.center() - QPoint(windowWidth / 2, windowHeight / 2);
    window->move(centred);
    window_ = window;

    if (ReduceMotion::isOn()) {
        window->show();
    } else {
        window->setWindowOpacity(0);
        if (platformMovesWindows()) window->move(centred + QPoint(0, kRise));
        window->show();
        animateWindow(window, 1.0, centred, QEasingCurve::OutCubic, 400)->start(QAbstractAnimation::DeleteWhenStopped);
    }
    window->raise();
    window->activateWindow();
    Logger::general().info("Onboarding window shown");
}

void OnboardingWindowController::dismiss() {
    std::function<void()> completion = std::move(onComplete_);
    onComplete_ = nullptr;
    if (!window_) {
        if (completion) completion();
        return;
    }
    OnboardingWindow* window = window_;
    if (ReduceMotion::isOn()) {
        window_ = nullptr;
        window->closing_ = true;
        window->close();
        window->deleteLater();
        if (completion) completion();
        return;
    }
    // A second click during the fade has nothing left to call; a second fade would stop
    // the first, and its end with it.
    if (window->fading_) return;
    window->fading_ = true;
    auto* fade = animateWindow(window, 0.0, window->pos() + QPoint(0, kRise), QEasingCurve::InCubic, 300);
    connect(fade, &QAbstractAnimation::finished, window,
            [window = QPointer<OnboardingWindow>(window), self = QPointer<OnboardingWindowController>(this),
             completion = std::move(completion)] {
                // Closed on the next turn of the event loop, once the animation has let go.
                QTimer::singleShot(0, qApp, [window, self, completion] {
                    if (window) {
                        window->closing_ = true;
                        window->close();
                        window->deleteLater();
                    }
                    if (self && self->window_ == window) self->window_ = nullptr;
                    if (completion) completion();
                });
            });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace mb
