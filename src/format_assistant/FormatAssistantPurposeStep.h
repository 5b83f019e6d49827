#pragma once

#include <QWidget>

namespace mb {

class BorderedTextField;
class FormatAssistantChipRow;
class FormatAssistantSheetState;

// Step 1: what the format is for; a field for the user's own purpose while custom is chosen.
// Main thread only.
class FormatAssistantPurposeStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantPurposeStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    FormatAssistantChipRow* purposeRow() const { return row_; }
    BorderedTextField* customField() const { return field_; }

private:
    FormatAssistantSheetState& state_;
    FormatAssistantChipRow* row_;
    BorderedTextField* field_;
};

}  // namespace mb
