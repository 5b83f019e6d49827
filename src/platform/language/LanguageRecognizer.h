#pragma once

#include <QString>

#include <vector>

namespace mb {

// One guess of the language a text is written in.
struct LanguageHypothesis {
    QString language;   // a language code as the recogniser names it ("en", "zh-Hant")
    double confidence;  // 0…1

    friend bool operator==(const LanguageHypothesis&, const LanguageHypothesis&) = default;
};

// The guesses for one text, best first; empty when the text cannot be judged.
using LanguageHypotheses = std::vector<LanguageHypothesis>;

// The desktop's language identification (CLD2). A confidence is the share of the text's
// letters that the recogniser gives to that language. A text it cannot judge reliably
// (too short, no letters, not language at all) gives no hypothesis rather than a guess.
// Stateless; any thread.
namespace LanguageRecognizer {
LanguageHypotheses hypotheses(const QString& text, int maximum);
}

}  // namespace mb
