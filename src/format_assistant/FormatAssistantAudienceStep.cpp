#include "format_assistant/FormatAssistantAudienceStep.h"

#include "format_assistant/FormatAssistantAnswerRow.h"

#include <QVBoxLayout>

namespace mb {

FormatAssistantAudienceStep::FormatAssistantAudienceStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    audience_ = makeAnswerRow(state, tr("For whom"), &FormatAssistantAnswers::audience, this);
    tone_ = makeAnswerRow(state, tr("Tone"), &FormatAssistantAnswers::tone, this);
    column->addWidget(audience_);
    column->addWidget(tone_);
    sync();
}

void FormatAssistantAudienceStep::sync() {
    syncAnswerRow(audience_, state_, &FormatAssistantAnswers::audience);
    syncAnswerRow(tone_, state_, &FormatAssistantAnswers::tone);
}

}  // namespace mb
