#pragma once

#include <QWidget>

namespace mb {

class FormatAssistantChipRow;
class FormatAssistantSheetState;

// Step 3: the shape of the output. Main thread only.
class FormatAssistantShapeStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantShapeStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    FormatAssistantChipRow* shapeRow() const { return row_; }

private:
    FormatAssistantSheetState& state_;
    FormatAssistantChipRow* row_;
};

}  // namespace mb
