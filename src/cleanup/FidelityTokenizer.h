#pragma once

#include "cleanup/FidelityCharacters.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb::CleanupFidelityGuard {

// One word of a text as the fidelity check compares it: lower case, normalised, with
// the punctuation around it kept as flags.
struct Token {
    QString text;
    bool opensSentence = false;
    bool followsComma = false;
    bool precedesComma = false;
    bool precedesQuestionMark = false;
    bool precedesHyphen = false;
    bool isCapitalized = false;
    std::optional<QString> mixedCase;  // the word as written when it has an inner capital ("iPhone")

    friend bool operator==(const Token&, const Token&) = default;
};

using Tokens = QList<Token>;

// The tokens of a text in order; empty for a text without letters, digits or symbols.
// Pure; any thread.
Tokens tokenize(QStringView text);
// The token texts only.
QStringList tokenTexts(const Tokens& tokens);

// "+" or "-" when the sign character at i reads as a sign of the number after it
// ("-5", "x = -3"), nothing for a minus between numbers or after a word ("5 -3", "x-5").
std::optional<QString> signToken(const Characters& characters, int i);

}  // namespace mb::CleanupFidelityGuard
