#include "RecordingControllerFixture.h"

#include "models/ModelInfo.h"
#include "core/CloudAccelerator.h"

using namespace mb;
using namespace mb::test;

namespace {

class SessionSummaryHandOff : public RecordingControllerFixture {
protected:
    // A summariser that records what it was given and answers with a prepared result.
    void answerWith(MeetingSummary answer) {
        controller->sessionSummarizer = [this, answer](const SessionSummaryService& service, QString first,
                                                       QString second, std::optional<QString> pinned, QString language,
                                                       std::optional<QString> prompt) -> QCoro::Task<MeetingSummary> {
            seen = {service.llmEngine, service.singleCallTokenLimit, first, second, pinned, language, prompt};
            co_return answer;
        };
    }
    MeetingSummary run(std::optional<QString> pinned = std::nullopt, std::optional<QString> language = std::nullopt,
                       QString prompt = {}, QString second = QStringLiteral("Transkript")) {
        OutputFormat format;
        format.prompt = prompt;
        return runTask(controller->runSessionSummary(QStringLiteral("erster Text"), second, format, pinned, language));
    }
    struct Seen {
        std::shared_ptr<LLMEngineProtocol> engine;
        std::optional<qint64> tokenLimit;
        QString first, second;
        std::optional<QString> pinned;
        QString language;
        std::optional<QString> prompt;
    } seen;
};

}  // namespace

TEST_F(SessionSummaryHandOff, PassesBothTextsTheSpokenLanguageAndTheFormatsPrompt) {
    answerWith({});
    run(std::nullopt, std::nullopt, QStringLiteral("Bullet points only"));
    EXPECT_EQ(seen.first, QStringLiteral("erster Text"));
    EXPECT_EQ(seen.second, QStringLiteral("Transkript"));
    EXPECT_EQ(seen.language, QStringLiteral("de")) << "no language given: the setting's";
    EXPECT_EQ(seen.prompt, QStringLiteral("Bullet points only"));
    EXPECT_EQ(seen.engine, std::shared_ptr<LLMEngineProtocol>(onDevice)) << "the router's engine for notes";
    run();
    EXPECT_FALSE(seen.prompt.has_value()) << "an empty prompt is none";
}

TEST_F(SessionSummaryHandOff, AnActiveModelInNeitherListGivesNoTokenLimit) {
    answerWith({});
    settings->setActiveLLMModel(QStringLiteral("no/such-model"));
    seen.tokenLimit = 1;
    run();
    EXPECT_FALSE(seen.tokenLimit.has_value());
}

TEST_F(SessionSummaryHandOff, CloudLabelNamesTheProviderThatServedTheNotes) {
    struct Case { std::optional<ServedBy> servedBy; std::optional<QString> label; };
    const Case cases[] = {
        {ServedBy::provider(QStringLiteral("Anthropic")),
         textCleanupViaLabel(true, cloudAcceleratorProviderTitle(CloudAccelerator::claudeCode))},
        {ServedBy::provider(QStringLiteral("OpenAI")),
         textCleanupViaLabel(true, cloudAcceleratorProviderTitle(CloudAccelerator::codex))},
        {ServedBy::provider(QStringLiteral("Mistral")), textCleanupViaLabel(true, QStringLiteral("Mistral"))},
        {ServedBy::thisMac(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        MeetingSummary answer;
        answer.servedBy = c.servedBy;
        answer.cloudProcessingLabel = QStringLiteral("stale");
        answerWith(answer);
        EXPECT_EQ(run().cloudProcessingLabel, c.label);
    }
}

TEST_F(SessionSummaryHandOff, NotesLanguageIsPinnedDetectedOrExpected) {
    const QString english = QStringLiteral(
        "We agreed to move the release to next Thursday because the translation work is not finished yet, "
        "and Maria will write to the customers about the new date this afternoon.");
    struct Case { const char* name; bool degraded; std::optional<QString> pinned; QString text; QString expected; };
    const Case cases[] = {
        {"spoken in another language", false, std::nullopt, english, QStringLiteral("en")},
        {"pinned wins", false, QStringLiteral("fr"), english, QStringLiteral("fr")},
        {"raw fallback ignores the pin", true, QStringLiteral("fr"), english, QStringLiteral("en")},
        {"short text: the expected language", false, std::nullopt, QStringLiteral("kurz"), QStringLiteral("de")},
    };
    for (const Case& c : cases) {
        MeetingSummary answer;
        answer.degradedToRaw = c.degraded;
        answerWith(answer);
        EXPECT_EQ(run(c.pinned, std::nullopt, {}, c.text).notesLanguage, c.expected) << c.name;
    }
}

TEST_F(SessionSummaryHandOff, TheDefaultSummariserHandsBackTheTranscriptWithoutThrowing) {
    // Until the notes side writes notes: the transcript itself, marked as degraded.
    const MeetingSummary s = run();
    EXPECT_TRUE(s.degradedToRaw);
    EXPECT_EQ(s.summary, QStringLiteral("Transkript"));
    EXPECT_TRUE(s.failureReason.has_value());
}
