#include "cleanup/BuildSystemPrompt.h"

#include "cleanup/CleanupFidelityGuard.h"
#include "cleanup/FillerWordsByLanguage.h"
#include "cleanup/GuessTextLanguage.h"
#include "cleanup/PostProcessLLMOutput.h"
#include "platform/text/Graphemes.h"

namespace mb {

namespace {

// Terms and examples are cut so a long entry cannot blow up every dictation's prefill.
constexpr int kEntryCap = 200;

const QString& cleanUpBase() {
    static const QString s = QStringLiteral(
        "You are a speech-to-text post-processor. Return ONLY the corrected text.\n"
        "NO preamble. NO 'Sure', 'Here is', or any introduction. Do NOT answer questions. Do NOT add commentary. "
        "Do NOT converse.\n"
        "Fix punctuation, capitalization, and obvious transcription errors.\n"
        "Preserve the speaker's original meaning and tone.\n"
        "Do NOT remove spaces between words. Preserve the original word boundaries exactly.");
    return s;
}

QString translatorBase(const QString& n) {
    return QStringLiteral("You are a translator. Translate the input text to natural, fluent ") + n +
           QStringLiteral(".\nReturn ONLY the translated text. NO preamble. NO explanation. Do NOT answer questions. "
                          "Do NOT add commentary. Do NOT converse.\nUse natural ") +
           n +
           QStringLiteral(" phrasing — do NOT translate word-by-word.\n"
                          "Fix any punctuation or capitalization issues in the translation.");
}

QString languageName(const QString& code) { return translateLanguageNames().value(code, code); }

QString quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString capped(const QString& s) {
    return Graphemes::count(s) > kEntryCap ? Graphemes::prefix(s, kEntryCap) : s;
}

}  // namespace

const QHash<QString, QString>& translateLanguageNames() {
    static const QHash<QString, QString> names = {
        {"ar", "Arabic"},     {"zh", "Chinese"},   {"nl", "Dutch"},      {"en", "English"},   {"fr", "French"},
        {"de", "German"},     {"hi", "Hindi"},     {"id", "Indonesian"}, {"it", "Italian"},   {"ja", "Japanese"},
        {"ko", "Korean"},     {"pl", "Polish"},    {"pt", "Portuguese"}, {"ru", "Russian"},   {"es", "Spanish"},
        {"th", "Thai"},       {"tr", "Turkish"},   {"vi", "Vietnamese"}, {"bg", "Bulgarian"}, {"hr", "Croatian"},
        {"cs", "Czech"},      {"da", "Danish"},    {"et", "Estonian"},   {"fa", "Persian"},   {"fi", "Finnish"},
        {"el", "Greek"},      {"he", "Hebrew"},    {"hu", "Hungarian"},  {"lv", "Latvian"},   {"lt", "Lithuanian"},
        {"ms", "Malay"},      {"no", "Norwegian"}, {"ro", "Romanian"},   {"sk", "Slovak"},    {"sl", "Slovenian"},
        {"sv", "Swedish"},    {"uk", "Ukrainian"}, {"ur", "Urdu"},
    };
    return names;
}

std::optional<QString> fillerWordsSentence(const std::optional<QString>& language) {
    if (!language) return std::nullopt;
    const auto it = fillerWordsByLanguage().constFind(language->left(2).toLower());
    if (it == fillerWordsByLanguage().constEnd()) return std::nullopt;
    return QStringLiteral("Filler words (e.g. ") + *it +
           QStringLiteral(") are speech disfluencies: remove them, never replace them with similar-sounding words.");
}

QString buildSystemPrompt(LLMMode mode, const QString& customPrompt, const std::optional<QString>& outputLanguage,
                          const QList<StyleExample>& styleExamples, const QList<DictionaryTerm>& dictionaryTerms,
                          const std::optional<QString>& text, const std::optional<QString>& inputLanguage) {
    if (mode == LLMMode::raw) return {};
    const QString custom = customPrompt.trimmed();
    QString prompt;
    if (!custom.isEmpty()) {
        prompt = custom;
        if (outputLanguage) {
            const QString n = languageName(*outputLanguage);
            prompt += QStringLiteral("\nTranslate into natural, fluent ") + n + QStringLiteral(". Output ONLY the ") + n +
                      QStringLiteral(" translation.");
        }
    } else {
        prompt = outputLanguage ? translatorBase(languageName(*outputLanguage)) : cleanUpBase();
    }
    if (!outputLanguage) {
        std::optional<QString> fillerLanguage = inputLanguage;
        if (!fillerLanguage && text) fillerLanguage = guessTextLanguage(*text);
        if (const auto sentence = fillerWordsSentence(fillerLanguage)) prompt += QLatin1Char('\n') + *sentence;
        prompt += QStringLiteral(
            "\nIMPORTANT: Do NOT translate — reply in the ORIGINAL language of the input, including short phrases, "
            "loanwords, and non-Latin scripts.");
        prompt += QStringLiteral(
            "\nThis applies to every language including Japanese, Korean and Chinese; keep mixed-language input and "
            "loanwords as spoken.");
    }
    if (!dictionaryTerms.isEmpty()) {
        const QList<DictionaryTerm> terms =
            text ? CleanupFidelityGuard::relevantDictionaryTerms(dictionaryTerms, *text) : dictionaryTerms;
        if (!terms.isEmpty()) {
            prompt += QStringLiteral(
                "\n\nMANDATORY vocabulary replacements — you MUST apply these. Replace all forms and inflections of "
                "each word:");
            for (const DictionaryTerm& term : terms) {
                prompt += QStringLiteral("\n- ") + quoted(capped(stripControlCharacters(term.original))) +
                          QStringLiteral(" (including inflected forms) → ") +
                          quoted(capped(stripControlCharacters(term.replacement)));
            }
        }
    }
    if (!styleExamples.isEmpty()) {
        prompt += QStringLiteral("\n\nRecent examples of the user's preferred style:");
        for (int k = 0; k < std::min<qsizetype>(3, styleExamples.size()); ++k) {
            const StyleExample& example = styleExamples[k];
            prompt += QStringLiteral("\nExample ") + QString::number(k + 1) + QStringLiteral(":\nInput: ") +
                      quoted(capped(example.rawText)) + QStringLiteral("\nOutput: ") +
                      quoted(capped(example.cleanedText));
        }
    }
    return prompt;
}

}  // namespace mb
