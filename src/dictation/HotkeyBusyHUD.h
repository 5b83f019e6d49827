#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPropertyAnimation;

namespace mb {

// A floating panel that can never take the keyboard focus or a click: the busy notice is
// shown on it while the user keeps typing in their application.
class NonActivatingHUDPanel : public QWidget {
    Q_OBJECT
public:
    explicit NonActivatingHUDPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The short notice near the top of the screen under the pointer: shown at once, fully
// visible for 2.5 s, then faded out over 0.3 s and removed 0.35 s after the fade began.
// A newer notice always wins: it replaces the text and gets its own full time.
// One process-wide instance. Main thread only.
class HotkeyBusyHUD : public QObject {
    Q_OBJECT
public:
    // Runs the step after the delay on the main thread (tests run the steps themselves).
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds visibleDuration{2500};
    static constexpr double fadeDuration = 0.3;
    static constexpr std::chrono::milliseconds removeAfterFade{350};
    static constexpr int labelMaxWidth = 420;
    static constexpr int maxLines = 2;

    static HotkeyBusyHUD& shared();

    explicit HotkeyBusyHUD(QObject* parent = nullptr);
    ~HotkeyBusyHUD() override;

    void show(const QString& message);

    QWidget* panel() const { return panel_; }
    QLabel* label() const { return label_; }
    int generation() const { return generation_; }
    bool isFading() const;

    Scheduler schedule;
    // Where the pointer is, in global coordinates.
    std::function<QPoint()> pointerLocation;

private:
    void makePanel();
    void position(QSize size);
    void fadeOut(int shownGeneration);

    QPointer<NonActivatingHUDPanel> panel_;
    QLabel* label_ = nullptr;
    QPointer<QPropertyAnimation> fade_;
    int generation_ = 0;
};

}  // namespace mb
