#pragma once

#include "audio/MeetingAudioBuffer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

class QPushButton;

namespace mb {

class SpillRecoveryModel;

// The menu's offer of the newest unfinished session recording: its title, how many more
// wait, the last failure, and Transcribe and Discard for it. Follows the model; while a
// recovery runs both buttons rest. Main thread only.
class SpillRecoveryCard : public QWidget {
    Q_OBJECT
public:
    using Spill = MeetingAudioBuffer::OrphanedSpill;
    static constexpr qreal cornerRadius = 8;
    struct Actions {
        // Files the spill as a session, then runs the reloads deferred meanwhile.
        std::function<QCoro::Task<void>(Spill)> transcribe;
        std::function<void(Spill)> discard;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Whether the application could transcribe now (ready); unset: always.
        std::function<bool()> isReady;
    };

    // Nothing to show (no spills): none.
    static SpillRecoveryCard* make(SpillRecoveryModel& model, Actions actions, QWidget* parent);
    SpillRecoveryCard(SpillRecoveryModel& model, Actions actions, QWidget* parent = nullptr);

    QString titleText() const;
    QString moreText() const;
    QString failureText() const;
    QPushButton* transcribeButton() const { return transcribe_; }
    QPushButton* discardButton() const { return discard_; }
    // The discard confirmation while it is open.
    QMessageBox* discardConfirmation() const { return confirmation_; }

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
    Actions actions_;
    QLabel* title_ = nullptr;
    QLabel* more_ = nullptr;
    QLabel* failure_ = nullptr;
    QPushButton* transcribe_ = nullptr;
    QPushButton* discard_ = nullptr;
    bool empty_ = false;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace mb
