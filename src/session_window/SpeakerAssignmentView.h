#pragma once

#include "session_window/SpeakerEvidence.h"
#include "session_window/SpeakerNaming.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace mb {

class BorderedTextField;

// One card per speaker with its quotes and a name field, and a button that saves the names.
// The names are edited through the binding as typed (no trimming: they are sanitised when
// applied); Return in a field saves too. With no cards it shows nothing at all.
// Main thread only.
class SpeakerAssignmentView : public QWidget {
    Q_OBJECT
public:
    // onShowTranscript: when set, each card has a "Transcript" button that calls it.
    // isEditing: when set, told true while a name field has the focus and false when none
    // has, and false when the view is hidden.
    SpeakerAssignmentView(QList<SpeakerEvidence::Card> cards, SpeakerNameBinding names, std::function<void()> onSave,
                          std::function<void()> onShowTranscript = {}, std::function<void(bool)> isEditing = {},
                          QWidget* parent = nullptr);
    ~SpeakerAssignmentView() override;

    const QList<SpeakerEvidence::Card>& cards() const { return cards_; }
    // The speaker whose name field has the focus.
    const std::optional<QString>& focusedSpeakerID() const { return focusedSpeakerID_; }

protected:
    void hideEvent(QHideEvent* e) override;

private:
    QWidget* makeCard(const SpeakerEvidence::Card& card);
    void writeName(const QString& speakerID, const QString& text);
    void focusMoved(QWidget* now);

    QList<SpeakerEvidence::Card> cards_;
    SpeakerNameBinding names_;
    std::function<void()> onSave_;
    std::function<void()> onShowTranscript_;
    std::function<void(bool)> isEditing_;
    QMap<QString, QPointer<BorderedTextField>> fields_;
    std::optional<QString> focusedSpeakerID_;
    QMetaObject::Connection focusWatch_;
};

}  // namespace mb
