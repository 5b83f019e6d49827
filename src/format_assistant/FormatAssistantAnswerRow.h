#pragma once

#include "format_assistant/FormatAssistantChipRow.h"
#include "formats/FormatAssistantAnswers.h"
#include "formats/FormatAssistantSheetState.h"

namespace mb {

// A chip row over every case of one answer, writing the choice into the sheet's answers.
template <class E>
FormatAssistantChipRow* makeAnswerRow(FormatAssistantSheetState& state, const QString& caption,
                                      E FormatAssistantAnswers::*field, QWidget* parent) {
    QStringList titles;
    for (const E value : allCases<E>()) titles << label(value);
    return new FormatAssistantChipRow(caption, titles, [&state, field](int index) {
        FormatAssistantAnswers answers = state.answers();
        answers.*field = allCases<E>().at(index);
        state.setAnswers(answers);
    }, parent);
}

template <class E>
void syncAnswerRow(FormatAssistantChipRow* row, const FormatAssistantSheetState& state, E FormatAssistantAnswers::*field) {
    row->setSelection(int(allCases<E>().indexOf(state.answers().*field)));
}

}  // namespace mb
