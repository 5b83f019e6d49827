#include "cleanup/PostProcessLLMOutput.h"

#include <gtest/gtest.h>

namespace mb {
namespace {

TEST(PostProcessLLMOutput, StripsWhatTheModelWrapsItsAnswerIn) {
    struct Case {
        const char* output;
        const char* original;
        const char* expected;
    };
    const Case cases[] = {
        {"<think>plan</think>Hello.", "x", "Hello."},
        {"<think>still thinking", "orig", "orig"},
        {"<|channel>analysis<channel|>Hi there", "x", "Hi there"},
        {"<|channel>never closed", "orig", "orig"},
        {"Thinking Process:\n1. read\n\n2. fix\n\nHello there.", "x", "Hello there."},
        {"thinking process:\n1. read\n2. fix", "orig", "orig"},
        {"Hello.<|im_end|>", "x", "Hello."},
        {"Hi<|eot_id|></s>", "x", "Hi"},
        {"Sure! Here is the corrected text: Hello.", "x", "Hello."},
        {"Sure, I can do that.", "x", "Sure, I can do that."},
        {"Sure.\nHello.", "x", "Hello."},
        {"Sure.\nHello.", "Sure, send it.", "Sure.\nHello."},
        {"Sure.", "x", "Sure."},
        {"Here’s the corrected text: Hi", "x", "Hi"},
        {"HERE IS THE TRANSLATION: Bonjour", "x", "Bonjour"},
        {"Output:\nResult:\nDone.", "x", "Done."},
        {"\"Hello.\"", "x", "Hello."},
        {"'Hello.'", "x", "Hello."},
        {"Hello.”", "x", "Hello."},
        {"Hello.”", "He said “yes”", "Hello.”"},
        {"“Hello.", "x", "Hello."},
        {"A board of 12\"", "x", "A board of 12\""},
        {"Hello.\nHello.\nHello.", "x", "Hello."},
        {"A\nA\nB", "x", "A\nB"},
        {"A \n\tA\n\nB", "x", "A \n\nB"},
        {"A\nB\nA", "x", "A\nB\nA"},
        {"\"\"", "", ""},
        {"\"\"", "hi", "hi"},
        {"  ' “ ”  ", "  keep as given ", "  keep as given "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(postProcessLLMOutput(QString::fromUtf8(c.output), QString::fromUtf8(c.original)),
                  QString::fromUtf8(c.expected))
            << c.output;
    }
}

TEST(StripUnpairedQuote, LeavesTextsAloneUnlessExactlyOneMarkDangles) {
    EXPECT_EQ(stripUnpairedQuote(QStringLiteral("a“b”"), QStringLiteral("x")), QStringLiteral("a“b”"));
    EXPECT_EQ(stripUnpairedQuote(QStringLiteral("\""), QStringLiteral("x")), QStringLiteral("\""));
    EXPECT_EQ(stripUnpairedQuote(QStringLiteral("'ok”"), QStringLiteral("x")), QStringLiteral("'ok”"));
    EXPECT_EQ(stripUnpairedQuote(QStringLiteral("«ok "), QStringLiteral("x")), QStringLiteral("ok"));
    // A numeric character other than an ASCII digit is a number too.
    EXPECT_EQ(stripUnpairedQuote(QStringLiteral("size ½\""), QStringLiteral("x")), QStringLiteral("size ½\""));
}

TEST(StripControlCharacters, KeepsTabLineFeedAndPrintableScalars) {
    EXPECT_EQ(stripControlCharacters(QStringLiteral("a\r\nb")), QStringLiteral("a\nb"));
    EXPECT_EQ(stripControlCharacters(QString::fromUtf8("\tx\x7f\xc2\x85y\xc2\xa0\x01😀")),
              QString::fromUtf8("\tx" "y\xc2\xa0😀"));
    EXPECT_EQ(stripControlCharacters({}), QString());
}

}  // namespace
}  // namespace mb
