/*
 * Checks how a generator turns answers into a prompt: it composes a template, asks an engine to
 * refine it, validates the reply and returns the refined text or the template. Fake engines replay
 * scripted replies, and a helper runs the task to its end so that whole results can be compared. A
 * missing engine, a failure, a rejected reply and a cancellation all give back the template, and
 * the log tells failure and rejection apart. The closing test covers the shared object that
 * signals a pending open request.
 */
#include "formats/FormatAssistantGenerator.h"
#include "formats/FormatPromptComposer.h"
#include "llm/JobFallbackEngine.h"
#include "llm/LLMError.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "support/AsyncTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

// Stands in the global namespace, where QString is declared, because the test library finds
// PrintTo through the argument's namespace. It makes failures show readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace mb {
namespace {

using Step = FakeLLMEngine::Step;
using Generator = FormatAssistantGenerator;

// Single spaces between n copies make the count exact at the limits, as in words(7) against
// words(8).
QString words(int n) {
    QStringList w;
    for (int i = 0; i < n; ++i) w << QStringLiteral("word");
    return w.join(QLatin1Char(' '));
}

// Exactly the minimum that validation accepts, so removing even one word would turn the expected
// refinements into rejections.
const QString eightWords = QStringLiteral("Rewrite the dictation as a short friendly note.");

// Blocks until the generation has finished. The default token is one that nobody cancels.
FormatAssistantPromptResult generate(const Generator& generator, const FormatAssistantAnswers& answers = {},
                                     CancellationToken token = {}) {
    return test::runTask(generator.generate(answers, token));
}

// The lambda holds a shared pointer, so the engine lives as long as the generator that may ask for
// it.
Generator over(std::shared_ptr<LLMEngineProtocol> engine) {
    return Generator{[engine] { return engine; }};
}

TEST(FormatAssistantGenerator, ValidationRulesAtTheirBoundaries) {
    struct Case {
        QString answer;
        // Empty means that the answer is rejected; otherwise this is the text left after cleaning.
        std::optional<QString> expected;
    } const cases[] = {
        {words(7), std::nullopt},
        {words(8), words(8)},
        {words(240), words(240)},
        {words(241), std::nullopt},
        {QStringLiteral("  ```markdown\n\n") + eightWords + QStringLiteral("\n```  "), eightWords},
        {QStringLiteral("```") + eightWords, std::nullopt},  // no line feed: the fence line is everything
        {QStringLiteral("\"") + eightWords + QStringLiteral("\""), eightWords},
        {QStringLiteral("\u201c") + eightWords + QStringLiteral("\u201d"),
         QStringLiteral("\u201c") + eightWords + QStringLiteral("\u201d")},
        {QStringLiteral("\""), std::nullopt},
        {QStringLiteral("   \n "), std::nullopt},
        {eightWords + QStringLiteral(" Keep the GOAL: in mind."), std::nullopt},
        {eightWords + QStringLiteral(" Rules: none."), std::nullopt},
        {eightWords + QStringLiteral(" goal: and rules: are fine."), eightWords + QStringLiteral(" goal: and rules: are fine.")},
        {QStringLiteral("one\ntwo\tthree four five six seven eight"), QStringLiteral("one\ntwo\tthree four five six seven eight")},
    };
    // The count runs from 8 to 240 inclusive, and line breaks and tabs separate words as spaces
    // do. The fenced case loses its outer blanks, the opening line with the markdown tag and the
    // closing fence, which leaves the bare eight words. Straight quotes round the answer go, curly
    // ones stay. GOAL: and Rules: cause a rejection, while goal: and rules: in lower case pass.
    for (const auto& c : cases) EXPECT_EQ(Generator::validateRefinement(c.answer), c.expected) << c.answer.toStdString();
}

TEST(FormatAssistantGenerator, RefinementPromptLines) {
    FormatAssistantAnswers a;
    // The double quotes come out as single ones in the prompt below.
    a.exampleSpoken = QStringLiteral("I say \"this\"");
    a.exampleResult = QStringLiteral("This.");
    EXPECT_EQ(Generator::refinementPrompt(a),
              QStringLiteral("You are a prompt engineer for a speech-to-text app.\n"
                             "Write ONE instruction telling a small language model how to turn a dictated transcript "
                             "into the output described below.\n"
                             "\n"
                             "GOAL: a note\n"
                             "AUDIENCE: myself\n"
                             "TONE: a neutral, matter-of-fact tone\n"
                             "SHAPE: Write flowing text in complete sentences; do not use bullet points.\n"
                             "LENGTH: Stay roughly as long as the spoken input.\n"
                             "EXAMPLE SPOKEN: I say 'this'\n"
                             "EXAMPLE RESULT: This.\n"
                             "\n"
                             "Rules:\n"
                             "- Address the model in the second person, imperative.\n"
                             "- At most 120 words.\n"
                             "- Require that the language of the input is kept and that nothing is invented.\n"
                             "- Require that only the result is returned, with no preamble.\n"
                             "- Return the instruction itself and nothing else: no headings, no quotes, no explanation."));
    // The flag makes no difference to the budget here, and the same 379 goes out as maxTokens with
    // the request.
    EXPECT_EQ(Generator::refinementTokenBudget(false), 379);
    EXPECT_EQ(Generator::refinementTokenBudget(true), 379);
}

// Three ways to lack an engine lead to the same template: no provider, a provider that returns
// null, and the authoring provider made from an empty argument.
TEST(FormatAssistantGenerator, NoEngineGivesTheTemplate) {
    const QString templ = FormatPromptComposer::composeRewritePrompt({});
    EXPECT_EQ(generate(Generator{}), FormatAssistantPromptResult::makeTemplate(templ));
    // Counts the provider calls: a null engine is accepted at once, without asking again.
    int asked = 0;
    EXPECT_EQ(generate(Generator{[&] { ++asked; return Generator::EnginePtr(); }}),
              FormatAssistantPromptResult::makeTemplate(templ));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(generate(Generator{Generator::formatAuthoringEngine({})}),
              FormatAssistantPromptResult::makeTemplate(templ));
}

TEST(FormatAssistantGenerator, SendsOneFormatAuthoringRequestAndNamesTheEngine) {
    const auto local = FakeLLMEngine::onDevice();
    local->script({Step::answer(QStringLiteral("  ") + eightWords + QStringLiteral("\n"))});
    EXPECT_EQ(generate(over(local)),
              FormatAssistantPromptResult::refined(eightWords, QStringLiteral("on-device model")));
    // The request carries the template as its text and the refinement instruction as its prompt,
    // so the engine sees both the composed template and the answers spelled out in the
    // instruction.
    ASSERT_EQ(local->requests().size(), 1u);
    const auto& r = local->requests().front();
    EXPECT_EQ(r.operation, QStringLiteral("summarizeSessionNotes"));
    EXPECT_EQ(r.text, FormatPromptComposer::composeRewritePrompt({}));
    EXPECT_EQ(r.prompt, Generator::refinementPrompt({}));
    EXPECT_EQ(r.maxTokens, 379);
    EXPECT_EQ(r.job, LLMJob::formatAuthoring);

    const auto claude = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    claude->script({Step::answer(eightWords)});
    EXPECT_EQ(generate(over(claude)).engineName, QStringLiteral("Anthropic"));
}

// The result must name the link that produced the text, not the chain or its primary. First the
// primary times out and the alternate answers; then the alternate fails as well and the on-device
// fallback serves.
TEST(FormatAssistantGenerator, ChainIsNamedByTheLinkThatServed) {
    const auto codex = FakeLLMEngine::commandLine(QStringLiteral("OpenAI"));
    const auto claude = FakeLLMEngine::commandLine(QStringLiteral("Anthropic"));
    const auto local = FakeLLMEngine::onDevice();
    codex->script({Step::fail(FakeLinkFailure::timedOut())});
    claude->script({Step::answer(eightWords)});
    // Not reached in the first run; it is there for the second, which falls through to this link.
    local->script({Step::answer(eightWords)});
    auto chain = std::make_shared<JobFallbackEngine>();
    chain->job = LLMJob::formatAuthoring;
    chain->primary = codex;
    chain->alternates = {claude};
    chain->fallback = local;
    EXPECT_EQ(generate(over(chain)), FormatAssistantPromptResult::refined(eightWords, QStringLiteral("Anthropic")));

    claude->script({Step::fail(FakeLinkFailure::timedOut())});
    EXPECT_EQ(generate(over(chain)).engineName, QStringLiteral("on-device model"));
}

// Each block has its own capture, so entries from one case cannot count in the next. Failure and
// rejection leave one entry each, with different texts, and cancellation leaves none.
TEST(FormatAssistantGenerator, FailureLogsOnceCancellationNever) {
    const QString templ = FormatPromptComposer::composeRewritePrompt({});
    const auto engine = FakeLLMEngine::onDevice();
    {
        test::LogCapture log;
        engine->script({Step::fail(LLMError::timeout())});
        EXPECT_EQ(generate(over(engine)), FormatAssistantPromptResult::makeTemplate(templ));
        const auto lines = log.entries(QStringLiteral("model"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines.front().level, LogLevel::debug);
        EXPECT_TRUE(lines.front().message.startsWith(QStringLiteral("Format assistant: refinement failed (")));
        EXPECT_TRUE(lines.front().message.endsWith(QStringLiteral(") \u2014 template kept")));
    }
    {
        test::LogCapture log;
        engine->script({Step::hangUntilCancelled()});
        CancellationToken token;
        // generate() does not return until the task ends, so the cancel is queued beforehand and
        // runs while the task is being awaited. By then the engine hangs on the request, as the
        // cancelled count of 1 confirms. The copy in the lambda cancels the same token.
        QMetaObject::invokeMethod(qApp, [token] { token.cancel(); }, Qt::QueuedConnection);
        EXPECT_EQ(generate(over(engine), {}, token), FormatAssistantPromptResult::makeTemplate(templ));
        EXPECT_EQ(engine->cancelledCount(), 1);
        EXPECT_TRUE(log.entries(QStringLiteral("model")).isEmpty());
    }
    {
        test::LogCapture log;
        // One word below the minimum: the engine succeeds, but validation turns its reply down.
        engine->script({Step::answer(words(7))});
        EXPECT_EQ(generate(over(engine)), FormatAssistantPromptResult::makeTemplate(templ));
        ASSERT_EQ(log.entries(QStringLiteral("model")).size(), 1);
        EXPECT_EQ(log.entries(QStringLiteral("model")).front().message,
                  QStringLiteral("Format assistant: refinement rejected by validation \u2014 template kept"));
    }
}

TEST(FormatAssistantGenerator, MinutesRefinementMustKeepTheSectionMarkers) {
    FormatAssistantAnswers minutes;
    minutes.purpose = FormatPurpose::minutes;
    const QString templ = FormatPromptComposer::composeRewritePrompt(minutes);
    const QString withMarkers =
        eightWords + QStringLiteral("\n## PROTOCOL\nRecap.\n## NOTES\n- points\n## ACTION ITEMS\n- tasks");
    const auto engine = FakeLLMEngine::onDevice();

    test::LogCapture log;
    // Long enough for the word count but without ## ACTION ITEMS, so one missing marker of the
    // three is enough for a rejection.
    engine->script({Step::answer(eightWords + QStringLiteral(" ## PROTOCOL ## NOTES only."))});
    EXPECT_EQ(generate(over(engine), minutes), FormatAssistantPromptResult::makeTemplate(templ));
    EXPECT_TRUE(log.contains(QStringLiteral("refinement rejected by validation")));

    engine->script({Step::answer(withMarkers)});
    EXPECT_EQ(generate(over(engine), minutes).prompt, withMarkers);
    // Other purposes need no markers.
    engine->script({Step::answer(eightWords)});
    EXPECT_TRUE(generate(over(engine)).isRefined());
}

}  // namespace
}  // namespace mb

#include "formats/FormatAssistantOpenRequest.h"

#include <QSignalSpy>

namespace mb {
namespace {

// Of the four calls only two change the value: false to true, then true to false. Setting the
// current value again sends no signal, so the count is 2.
TEST(FormatAssistantOpenRequest, NotifiesOnlyOnAChange) {
    FormatAssistantOpenRequest& request = FormatAssistantOpenRequest::shared();
    EXPECT_EQ(&request, &FormatAssistantOpenRequest::shared());
    EXPECT_FALSE(request.isPending());
    QSignalSpy spy(&request, &FormatAssistantOpenRequest::isPendingChanged);
    request.setPending(false);
    request.setPending(true);
    request.setPending(true);
    // Also puts the shared object back as it was found, since it outlives this test.
    request.setPending(false);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(request.isPending());
}

}  // namespace
}  // namespace mb
