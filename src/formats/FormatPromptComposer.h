#pragma once

#include "formats/FormatAssistantAnswers.h"

#include <QString>
#include <QStringList>

namespace mb {

// Turns the assistant's answers into the template prompt of a new format and a default
// name. Pure functions, callable from any thread; the prompt texts are fixed English.
struct FormatPromptComposer {
    // Cut lengths, in user-perceived characters.
    static constexpr int customPurposeLimit = 80;
    static constexpr int exampleLimit = 400;
    static constexpr int nameLimit = 40;

    // Drops every scalar at or below 31 and in 127…159.
    static QString removeControlCharacters(const QString& text);
    // Line breaks and tabs to spaces, controls dropped, " to ', trimmed, then cut after
    // maxLength characters (the cut is not trimmed again).
    static QString sanitizeAnswerText(const QString& text, int maxLength);

    static QString purposePhrase(const FormatAssistantAnswers& answers);
    static QString audiencePhrase(FormatAudience audience);
    static QString tonePhrase(FormatTone tone);
    static QString shapeInstruction(FormatShape shape);
    static QString lengthInstruction(FormatLength length);

    // The 13 lines that ask for the three session-notes sections, starting with an empty one.
    static const QStringList& sessionNotesSpec();
    static QString composeRewritePrompt(const FormatAssistantAnswers& answers);
    // Localised, except a name taken from the custom purpose.
    static QString defaultName(const FormatAssistantAnswers& answers);
};

}  // namespace mb
