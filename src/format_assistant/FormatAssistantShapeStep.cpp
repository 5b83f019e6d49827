#include "format_assistant/FormatAssistantShapeStep.h"

#include "format_assistant/FormatAssistantAnswerRow.h"

#include <QVBoxLayout>

namespace mb {

FormatAssistantShapeStep::FormatAssistantShapeStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    row_ = makeAnswerRow(state, QString(), &FormatAssistantAnswers::shape, this);
    column->addWidget(row_);
    sync();
}

void FormatAssistantShapeStep::sync() { syncAnswerRow(row_, state_, &FormatAssistantAnswers::shape); }

}  // namespace mb
