#include "cleanup/BuildSystemPrompt.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

const QString kCleanUpBase = QStringLiteral(
    "You are a speech-to-text post-processor. Return ONLY the corrected text.\n"
    "NO preamble. NO 'Sure', 'Here is', or any introduction. Do NOT answer questions. Do NOT add commentary. Do NOT "
    "converse.\n"
    "Fix punctuation, capitalization, and obvious transcription errors.\n"
    "Preserve the speaker's original meaning and tone.\n"
    "Do NOT remove spaces between words. Preserve the original word boundaries exactly.");
const QString kKeepLanguage = QStringLiteral(
    "\nIMPORTANT: Do NOT translate — reply in the ORIGINAL language of the input, including short phrases, loanwords, "
    "and non-Latin scripts.\nThis applies to every language including Japanese, Korean and Chinese; keep "
    "mixed-language input and loanwords as spoken.");

QString prompt(const QString& custom, std::optional<QString> output, QList<StyleExample> examples = {},
               QList<DictionaryTerm> terms = {}, std::optional<QString> text = std::nullopt,
               std::optional<QString> input = std::nullopt) {
    return buildSystemPrompt(LLMMode::cleanup, custom, output, examples, terms, text, input);
}

TEST(BuildSystemPrompt, GoldenPrompts) {
    EXPECT_EQ(buildSystemPrompt(LLMMode::raw, "x", QStringLiteral("fr"), {{"a", "b"}}, {{"a", "b"}}, "a", "de"), "");
    EXPECT_EQ(prompt({}, std::nullopt, {}, {}, {}, QStringLiteral("de")),
              kCleanUpBase +
                  QStringLiteral("\nFiller words (e.g. ähm, äh, öhm, halt, quasi, sozusagen) are speech disfluencies: "
                                 "remove them, never replace them with similar-sounding words.") +
                  kKeepLanguage);
    // A region part or capitals still find the base language's fillers.
    EXPECT_TRUE(prompt({}, std::nullopt, {}, {}, {}, QStringLiteral("EN-us")).contains("(e.g. um, uh, er, you know, I mean)"));
    // Too short a text to guess its language: no filler sentence.
    EXPECT_EQ(prompt({}, std::nullopt, {}, {}, QStringLiteral("ähm also das ist gut ja")), kCleanUpBase + kKeepLanguage);
    EXPECT_EQ(prompt(QStringLiteral("  Write an e-mail.\n"), QStringLiteral("fr")),
              QStringLiteral("Write an e-mail.\nTranslate into natural, fluent French. Output ONLY the French translation."));
    EXPECT_EQ(prompt({}, QStringLiteral("pt-BR")),
              QStringLiteral("You are a translator. Translate the input text to natural, fluent pt-BR.\nReturn ONLY the "
                             "translated text. NO preamble. NO explanation. Do NOT answer questions. Do NOT add "
                             "commentary. Do NOT converse.\nUse natural pt-BR phrasing — do NOT translate "
                             "word-by-word.\nFix any punctuation or capitalization issues in the translation."));
    EXPECT_EQ(prompt(QStringLiteral("Format it."), std::nullopt), QStringLiteral("Format it.") + kKeepLanguage);
}

TEST(BuildSystemPrompt, VocabularyAndExamples) {
    const QList<DictionaryTerm> terms = {{QStringLiteral("kubernetes\r"), QStringLiteral("Kubernetes")},
                                         {QString(250, 'o'), QStringLiteral("O")}};
    const QString withAll = prompt(QStringLiteral("P"), QStringLiteral("de"), {}, terms);
    EXPECT_EQ(withAll, QStringLiteral("P\nTranslate into natural, fluent German. Output ONLY the German translation."
                                      "\n\nMANDATORY vocabulary replacements — you MUST apply these. Replace all forms "
                                      "and inflections of each word:\n- \"kubernetes\" (including inflected forms) → "
                                      "\"Kubernetes\"\n- \"") +
                           QString(200, 'o') + QStringLiteral("\" (including inflected forms) → \"O\""));
    // None of the terms occurs in the dictation: no header at all.
    EXPECT_FALSE(prompt(QStringLiteral("P"), QStringLiteral("de"), {}, terms, QStringLiteral("nothing relevant here"))
                     .contains("MANDATORY"));

    QList<StyleExample> examples;
    for (int i = 1; i <= 5; ++i) examples.append({QStringLiteral("in%1").arg(i), QStringLiteral("out%1").arg(i)});
    examples[0].rawText = QString(201, 'x');
    EXPECT_EQ(prompt(QStringLiteral("P"), QStringLiteral("de"), examples),
              QStringLiteral("P\nTranslate into natural, fluent German. Output ONLY the German translation.\n\nRecent "
                             "examples of the user's preferred style:\nExample 1:\nInput: \"") +
                  QString(200, 'x') +
                  QStringLiteral("\"\nOutput: \"out1\"\nExample 2:\nInput: \"in2\"\nOutput: \"out2\"\nExample 3:\n"
                                 "Input: \"in3\"\nOutput: \"out3\""));
}

TEST(TranslateLanguageNames, HoldsTheThirtyEightNames) {
    EXPECT_EQ(translateLanguageNames().size(), 38);
    EXPECT_EQ(translateLanguageNames().value("no"), "Norwegian");
    EXPECT_EQ(fillerWordsSentence(QStringLiteral("xx")), std::nullopt);
    EXPECT_EQ(fillerWordsSentence(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace mb
