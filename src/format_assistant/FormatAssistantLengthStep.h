#pragma once

#include <QList>
#include <QWidget>

class QPushButton;

namespace mb {

class FormatAssistantSheetState;

// Step 4: the length, an exclusive row of checkable buttons named "Length". Main thread only.
class FormatAssistantLengthStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantLengthStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    QPushButton* segment(int index) const { return segments_.value(index); }

private:
    FormatAssistantSheetState& state_;
    QList<QPushButton*> segments_;
};

}  // namespace mb
