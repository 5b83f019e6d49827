#pragma once

#include "ui/AccessibleView.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

namespace mb {

// The elapsed time of a running recording, "m:ss", redrawn once a second while the
// view is shown; its ticks stop when it is hidden and end with it. Main thread only.
class RecordingTimer : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    explicit RecordingTimer(QDateTime startTime, QWidget* parent = nullptr);

    const QDateTime& startTime() const { return startTime_; }

    // Whole seconds from the start to now, truncated; 0 for a start in the future
    // (a clock set back must not show a negative time).
    static qint64 elapsedSeconds(const QDateTime& startTime, const QDateTime& now);
    // "%d:%02d": minutes (not wrapped at 60), then seconds.
    static QString formatElapsed(qint64 seconds);
    // The same time spelled out for assistive technology: "1 minute, 5 seconds";
    // units of zero left out.
    static QString spokenElapsed(qint64 seconds);

    QString text() const { return text_; }
    qint64 shownSeconds() const { return shownSeconds_; }
    bool isTicking() const;

    // The wall clock the ticks read; tests replace it. Takes effect at the next tick.
    void setClock(std::function<QDateTime()> clock);
    // Recomputes from the clock now, as a tick does.
    void tick();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    qreal textWidth(const QString& text) const;

    QDateTime startTime_;
    std::function<QDateTime()> clock_;
    QTimer* timer_;
    QString text_;
    qint64 shownSeconds_ = -1;
};

}  // namespace mb
