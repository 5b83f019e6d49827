#pragma once

#include "audio/MeetingAudioBuffer.h"
#include "ui/AccessibleView.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace mb {

class CompactButton;
class SpillRecoveryModel;
class StatusManager;

// The menu's offer of the newest unfinished session recording: its title, how many more
// wait, the last failure, and Transcribe now and Discard for it. Follows the model and the
// status; Transcribe now only while the application is ready and no recovery runs, Discard
// only while none runs. Main thread only.
class SpillRecoveryCard : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    using Spill = MeetingAudioBuffer::OrphanedSpill;
    static constexpr qreal cornerRadius = 6;
    static constexpr int titleLines = 3;
    struct Actions {
        // Files the spill as a session, then runs the reloads deferred meanwhile.
        std::function<QCoro::Task<void>(Spill)> transcribe;
        std::function<void(Spill)> discard;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // Nothing to show (no spills): none.
    static SpillRecoveryCard* make(SpillRecoveryModel& model, const StatusManager& status, Actions actions,
                                   QWidget* parent);
    SpillRecoveryCard(SpillRecoveryModel& model, const StatusManager& status, Actions actions,
                      QWidget* parent = nullptr);

    // Nothing in flight and the application ready.
    static bool canTranscribe(const SpillRecoveryModel& model, const StatusManager& status);

    QString titleText() const;
    QString moreText() const;
    QString failureText() const;
    CompactButton* transcribeButton() const { return transcribe_; }
    CompactButton* discardButton() const { return discard_; }
    // The discard confirmation while it is open.
    QMessageBox* discardConfirmation() const { return confirmation_; }

    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

Q_SIGNALS:
    // The list went empty or grew from empty: the menu lays itself out again.
    void emptinessChanged();

private:
    void refresh();
    void transcribeNewest();
    void discardNewest();

    QPointer<SpillRecoveryModel> model_;
    const StatusManager& status_;
    Actions actions_;
    QLabel* title_ = nullptr;
    QLabel* more_ = nullptr;
    QLabel* failure_ = nullptr;
    CompactButton* transcribe_ = nullptr;
    CompactButton* discard_ = nullptr;
    bool empty_ = false;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace mb
