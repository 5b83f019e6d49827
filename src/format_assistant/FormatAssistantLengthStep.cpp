#include "format_assistant/FormatAssistantLengthStep.h"

#include "formats/FormatAssistantSheetState.h"
#include "ui/ThemeTokens.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

namespace mb {

FormatAssistantLengthStep::FormatAssistantLengthStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    setAccessibleName(tr("Length"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    const QList<FormatLength>& lengths = allCases<FormatLength>();
    for (int i = 0; i < lengths.size(); ++i) {
        auto* segment = new QPushButton(label(lengths[i]), this);
        segment->setCheckable(true);
        segment->setFont(ThemeTokens::fontBody());
        group->addButton(segment, i);
        row->addWidget(segment);
        segments_.append(segment);
    }
    row->addStretch(1);
    connect(group, &QButtonGroup::idClicked, this, [this](int index) {
        FormatAssistantAnswers answers = state_.answers();
        answers.length = allCases<FormatLength>().at(index);
        state_.setAnswers(answers);
    });
    sync();
}

void FormatAssistantLengthStep::sync() {
    const int selected = int(allCases<FormatLength>().indexOf(state_.answers().length));
    for (int i = 0; i < segments_.size(); ++i) segments_[i]->setChecked(i == selected);
}

}  // namespace mb
