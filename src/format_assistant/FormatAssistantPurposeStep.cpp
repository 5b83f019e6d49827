#include "format_assistant/FormatAssistantPurposeStep.h"

#include "format_assistant/FormatAssistantAnswerRow.h"
#include "ui/BorderedTextField.h"
#include "ui/ThemeTokens.h"

#include <QVBoxLayout>

namespace mb {

FormatAssistantPurposeStep::FormatAssistantPurposeStep(FormatAssistantSheetState& state, QWidget* parent)
    : QWidget(parent), state_(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    row_ = makeAnswerRow(state, QString(), &FormatAssistantAnswers::purpose, this);
    field_ = new BorderedTextField(tr("Custom purpose"), state.answers().customPurpose, tr("What should come out?"), this);
    field_->setFont(ThemeTokens::fontBody());
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        FormatAssistantAnswers answers = state_.answers();
        answers.customPurpose = text;
        state_.setAnswers(answers);
    });
    column->addWidget(row_);
    column->addWidget(field_);
    sync();
}

void FormatAssistantPurposeStep::sync() {
    syncAnswerRow(row_, state_, &FormatAssistantAnswers::purpose);
    field_->setVisible(state_.answers().purpose == FormatPurpose::custom);
    if (field_->text() != state_.answers().customPurpose) field_->setText(state_.answers().customPurpose);
}

}  // namespace mb
