#include "llm/LLMError.h"
#include "speech/APIError.h"
#include "llm/LLMEngineProtocol.h"
#include "core/LLMJob.h"
#include "speech/TranscriptionError.h"
#include "speech/WhisperVariant.h"

#include <gtest/gtest.h>

using namespace mb;

TEST(LLMJob, ParsesExactNamesOnly) {
    EXPECT_EQ(llmJobFromRawValue("formatAuthoring"), LLMJob::formatAuthoring);
    EXPECT_EQ(llmJobFromRawValue("sessionNotes"), LLMJob::sessionNotes);
    EXPECT_EQ(llmJobFromRawValue("sessionnotes"), std::nullopt);
    EXPECT_EQ(llmJobFromRawValue(""), std::nullopt);
    QStringList names;
    for (LLMJob job : allLLMJobs()) {
        names << rawValue(job);
        EXPECT_EQ(llmJobFromRawValue(rawValue(job)), job);
    }
    EXPECT_EQ(names, (QStringList{"dictation", "sessionNotes", "formatAuthoring"}));
}

TEST(LLMError, OnlyAnEmptyAnswerCarriesANoticeAndEveryCaseCountsAsAnAttempt) {
    const LLMError cases[] = {LLMError::modelNotFound("m"), LLMError::fidelityRejected("r"),
                              LLMError::fidelityPartial("t", 2, 5), LLMError::notLoaded(),
                              LLMError::timeout(),          LLMError::emptyResult(),
                              LLMError::cancelled()};
    for (const LLMError& e : cases) {
        const LinkFailureDescribing& d = e;
        EXPECT_TRUE(d.countsAsAttempt()) << e.what();
        if (e.kind() == LLMError::Kind::emptyResult) EXPECT_EQ(d.failureNotice(), LinkFailureNotice::noUsableAnswer());
        else EXPECT_EQ(d.failureNotice(), std::nullopt) << e.what();
    }
    EXPECT_NE(LinkFailureNotice::message("a"), LinkFailureNotice::message("b"));
}

TEST(APIError, DescribesItsCaseAndMessage) {
    EXPECT_EQ(APIError::parseError("bad json").errorDescription(), "Failed to parse API response: bad json");
    EXPECT_EQ(APIError::networkError("offline").errorDescription(), "Network error: offline");
    EXPECT_EQ(APIError::networkError("x"), APIError::networkError("x"));
    EXPECT_FALSE(APIError::networkError("x") == APIError::parseError("x"));
    EXPECT_TRUE(APIError::parseError("x").failureReason().isEmpty());
}

TEST(TranscriptionError, Descriptions) {
    const struct {
        TranscriptionError error;
        const char* text;
    } cases[] = {
        {TranscriptionError::modelNotFound("parakeet: no folder"), "Model not found: parakeet: no folder"},
        {TranscriptionError::engineFailed("bad tensor"), "Speech engine failed: bad tensor"},
        {TranscriptionError::notLoaded(), "Speech model not loaded"},
        {TranscriptionError::timeout(), "Transcription timed out"},
        {TranscriptionError::emptyResult(), "No speech detected"},
        {TranscriptionError::cancelled(), "Transcription cancelled"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.errorDescription().toStdString(), c.text);
}

TEST(WhisperVariant, LegacyIdsMapToCurrentVariants) {
    const struct {
        const char* id;
        const char* variant;
    } cases[] = {
        {"mlx-community/whisper-large-v3-turbo-german-f16", "openai_whisper-large-v3_turbo"},
        {"mlx-community/whisper-large-v3-turbo", "openai_whisper-large-v3_turbo"},
        {"mlx-community/whisper-large-v3-turbo-q4", "openai_whisper-large-v3_turbo"},
        {"mlx-community/whisper-large-v3-mlx", "openai_whisper-large-v3"},
        {"someone/some-model", "openai_whisper-large-v3_turbo"},
        {"openai_whisper-small", "openai_whisper-small"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedWhisperVariant(c.id).toStdString(), c.variant) << c.id;
}

TEST(LLMEngineProtocol, ThinkingIsSwitchedOffInTheChatTemplateContext) {
    EXPECT_EQ(disableThinkingContext(), (QJsonObject{{"enable_thinking", false}}));
}
