#pragma once

#include "ui/SegmentedPicker.h"

#include <QWidget>

class QAbstractButton;

namespace mb {

class FormatAssistantSheetState;

// Step 4: the length, a segmented picker named "Length". Main thread only.
class FormatAssistantLengthStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantLengthStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    QAbstractButton* segment(int index) const { return picker_->segment(index); }

private:
    FormatAssistantSheetState& state_;
    SegmentedPicker* picker_ = nullptr;
};

}  // namespace mb
