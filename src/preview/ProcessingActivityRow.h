#pragma once

#include "core/ProcessingActivity.h"

#include <QDateTime>
#include <QWidget>

#include <functional>

class QTimer;

namespace mb {

class CompactButton;
class StatusDot;
class ThemeLabel;

// One running job: what is done and by whom, how long it has run, what to expect and, in the
// full form, Cancel once a cancellable job is overdue. Every second it recomputes all of it
// from the activity's start, so a row shown late or after sleep is right at once; the owner
// builds a new row when the activity changes. Main thread only.
class ProcessingActivityRow : public QWidget {
    Q_OBJECT
public:
    ProcessingActivityRow(ProcessingActivity activity, std::function<void()> cancel, bool compact,
                          QWidget* parent = nullptr);

    // The moment a tick shows; tests replace it.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Redraws for the clock's now; the one-second timeline calls it.
    void tick();

    // "%d:%02d", minutes not capped at 59.
    static QString elapsedText(const QDateTime& startedAt, const QDateTime& now);

    const ProcessingActivity& activity() const { return activity_; }
    bool isCompact() const { return compact_; }
    QString headlineText() const;
    QString shownElapsedText() const;
    // The second line's text; empty while that line shows no status.
    QString statusText() const;
    bool isStatusLineShown() const;
    // The second line is in the overdue style.
    bool isStatusStrong() const;
    bool isCancelShown() const;
    CompactButton* cancelButton() const { return cancelButton_; }
    StatusDot* statusDot() const { return dot_; }
    QWidget* firstLine() const { return firstLine_; }

private:
    ProcessingActivity activity_;
    std::function<void()> cancel_;
    bool compact_;
    QTimer* timeline_ = nullptr;
    QWidget* firstLine_ = nullptr;
    StatusDot* dot_ = nullptr;
    ThemeLabel* headline_ = nullptr;
    ThemeLabel* elapsed_ = nullptr;
    QWidget* secondLine_ = nullptr;
    ThemeLabel* status_ = nullptr;
    ThemeLabel* overdueStatus_ = nullptr;  // the stronger style of "Taking longer than usual"
    CompactButton* cancelButton_ = nullptr;
};

}  // namespace mb
