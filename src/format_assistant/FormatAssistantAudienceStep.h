#pragma once

#include <QWidget>

namespace mb {

class FormatAssistantChipRow;
class FormatAssistantSheetState;

// Step 2: for whom, and in which tone. Main thread only.
class FormatAssistantAudienceStep : public QWidget {
    Q_OBJECT
public:
    FormatAssistantAudienceStep(FormatAssistantSheetState& state, QWidget* parent = nullptr);
    void sync();
    FormatAssistantChipRow* audienceRow() const { return audience_; }
    FormatAssistantChipRow* toneRow() const { return tone_; }

private:
    FormatAssistantSheetState& state_;
    FormatAssistantChipRow* audience_;
    FormatAssistantChipRow* tone_;
};

}  // namespace mb
