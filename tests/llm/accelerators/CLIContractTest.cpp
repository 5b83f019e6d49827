/*
 * Pins down the rules around a command-line dictation: how long a request may run, which answers
 * are refused, and which provider notices are kept. The requests are plain values built by a
 * helper, and validateAnswer() either returns the text or throws, so no tool or engine runs here.
 * The stand-down store is checked separately as a small first-entry-wins map.
 */
#include "llm/LLMError.h"
#include "llm/accelerators/CLIDictationRejection.h"
#include "llm/accelerators/CLIDictationRequest.h"
#include "llm/accelerators/CLIStandDownStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

using namespace std::chrono_literals;

// Without an output language the request is a plain clean-up; setting one makes it a translation,
// which changes both the timeout and the checks on the answer.
CLIDictationRequest request(QString text, std::optional<QString> outputLanguage = std::nullopt,
                            QString customPrompt = {}) {
    CLIDictationRequest r;
    r.text = std::move(text);
    r.outputLanguage = std::move(outputLanguage);
    r.customPrompt = std::move(customPrompt);
    r.inputLanguage = QStringLiteral("en");
    return r;
}

QString words(int n) {
    QStringList w;
    for (int i = 0; i < n; ++i) w.append(QStringLiteral("word"));
    return w.join(u' ');
}

// The base is 20 s plus 80 ms per word, or 96 ms when translating: 100 words give 28 s or 29.6 s.
// 625 words would come to 70 s and are capped at 60 s. Runs of spaces, tabs and line breaks count
// as one separator.
TEST(CLIDictationRequest, TimeoutGrowsWithTheWordsWithinItsBounds) {
    struct Case {
        QString text;
        bool translated;
        std::chrono::milliseconds expected;
    };
    const Case cases[] = {
        {QString(), false, 20000ms},
        {QStringLiteral("two words"), false, 20160ms},
        {QStringLiteral("  two    words  "), false, 20160ms},
        {QStringLiteral("one\nword\tonly"), false, 20080ms},
        {words(100), false, 28000ms},
        {words(100), true, 29600ms},
        {words(625), false, 60000ms},
    };
    for (const Case& c : cases)
        EXPECT_EQ(request(c.text, c.translated ? std::optional<QString>(QStringLiteral("de")) : std::nullopt).timeout(),
                  c.expected)
            << c.text.left(30).toStdString();
}

// An answer counts as empty when nothing is left besides control characters, a pair of quotes or
// blanks.
TEST(CLIDictationRequest, EmptyAnswersAreRefused) {
    for (const QString& answer : {QStringLiteral("\x01\x02\x7f"), QStringLiteral("\"\""), QStringLiteral("   ")}) {
        try {
            request(QStringLiteral("hello there")).validateAnswer(answer);
            FAIL() << "accepted an empty answer";
        } catch (const LLMError& e) {
            EXPECT_EQ(e.kind(), LLMError::Kind::emptyResult);
        }
    }
}

// For 10 characters the limit is 4 × 10 + 400 = 440, which is itself still accepted.
TEST(CLIDictationRequest, AnswerLengthLimitIsFourTimesPlusFourHundred) {
    const QString dictation = QStringLiteral("abcdefghij");  // 10 characters
    // Translated, so that only the length decides.
    const auto r = request(dictation, QStringLiteral("de"));
    EXPECT_EQ(r.validateAnswer(QString(440, u'x')).size(), 440);
    test::LogCapture log;
    EXPECT_THROW(r.validateAnswer(QString(441, u'x')), CLIDictationRejection);
    EXPECT_TRUE(log.contains(QStringLiteral("CLI dictation answer is 441 characters for 10 — refused")));
}

TEST(CLIDictationRequest, WordingIsCheckedOnlyForAPlainCleanUp) {
    const QString spoken = QStringLiteral("we meet on monday at the office to talk about the budget");
    const QString changed = QStringLiteral("The team will gather on Friday in the cafeteria to discuss finances.");
    // True only for a refusal that carries a fidelity notice. The answer has 68 characters against
    // a limit of 624, so length plays no part.
    auto rejected = [&](const CLIDictationRequest& r) {
        try {
            r.validateAnswer(changed);
            return false;
        } catch (const LLMError& e) {
            return e.fidelityNotice().has_value();
        }
    };
    EXPECT_TRUE(rejected(request(spoken)));
    // A blank custom prompt counts as none, and the next one itself forbids changing words, so the
    // check stays on for both. A prompt that asks for rewriting, or a translation, turns it off.
    EXPECT_TRUE(rejected(request(spoken, std::nullopt, QStringLiteral("  "))));
    EXPECT_TRUE(rejected(
        request(spoken, std::nullopt, QStringLiteral("Fix typos. Never swap a word for a synonym, never add words."))));
    EXPECT_FALSE(rejected(request(spoken, std::nullopt, QStringLiteral("Rewrite this as a formal note."))));
    EXPECT_FALSE(rejected(request(spoken, QStringLiteral("de"))));
}

// A later notice does not overwrite the first, providers do not affect each other, and asking
// without a provider simply finds nothing.
TEST(CLIStandDownStore, KeepsTheFirstNoticePerProvider) {
    CLIStandDownStore store;
    EXPECT_FALSE(store.hasNotice(std::nullopt));
    EXPECT_FALSE(store.hasNotice(QStringLiteral("OpenAI")));
    store.record(QStringLiteral("first"), QStringLiteral("OpenAI"));
    store.record(QStringLiteral("second"), QStringLiteral("OpenAI"));
    EXPECT_EQ(store.notice(QStringLiteral("OpenAI")), QStringLiteral("first"));
    EXPECT_TRUE(store.hasNotice(QStringLiteral("OpenAI")));
    EXPECT_FALSE(store.hasNotice(QStringLiteral("Anthropic")));
    EXPECT_EQ(store.notice(QStringLiteral("Anthropic")), std::nullopt);
}

}  // namespace
}  // namespace mb
