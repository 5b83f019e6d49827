#include "format_assistant/FormatAssistantLengthStep.h"

#include "formats/FormatAssistantSheetState.h"
#include "ui/ThemeTokens.h"

#include "ui/SegmentedPicker.h"

#include <QHBoxLayout>

namespace mb {

FormatAssistantLengthStep::FormatAssistantLengthStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setAccessibleName(tr("Length"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QStringList labels;
    for (FormatLength length : allCases<FormatLength>()) labels << label(length);
    picker_ = new SegmentedPicker(labels, -1, this);
    picker_->setAccessibleName(tr("Length"));
    row->addWidget(picker_);
    row->addStretch(1);
    connect(picker_, &SegmentedPicker::picked, this, [this](int index) {
        FormatAssistantAnswers answers = state_.answers();
        answers.length = allCases<FormatLength>().at(index);
        state_.setAnswers(answers);
    });
    sync();
}

void FormatAssistantLengthStep::sync() {
    picker_->setSelected(int(allCases<FormatLength>().indexOf(state_.answers().length)));
}

}  // namespace mb
