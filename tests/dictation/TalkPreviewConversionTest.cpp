// The preview panel's conversion: what each outcome of the format run shows and leaves
// behind, and that the language model stays in use while it runs.
#include "TalkTestSupport.h"

#include "history/FormatConversionError.h"
#include "history/ReprocessService.h"
#include "llm/LLMError.h"
#include "llm/fakes/FakeLLMEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace mb::test {
namespace {

using Step = FakeLLMEngine::Step;

const QString kSpoken = QStringLiteral("S1: they met and made a point");
const QString kNoModel = QStringLiteral("No local language model loaded — download a model in Settings.");

// A session-notes run whose task list could not be checked: the notes stand, with the gap
// named (one part read, the tidying answer unusable, then the recap).
std::vector<Step> notesWithAGap() {
    return {Step::answer(QStringLiteral("{\"action_items\": [{\"owner\": \"Anna\", \"task\": \"send the offer\"}], "
                                        "\"decisions\": [\"We ship.\"], \"key_facts\": [], \"summary\": \"Part.\"}")),
            Step::answer(QStringLiteral("no json")), Step::answer(QStringLiteral("They met."))};
}

// The controller over one scripted on-device model, counting the model-use bracket.
struct ConversionRig {
    std::shared_ptr<FakeLLMEngine> llm = FakeLLMEngine::onDevice();
    MeetingSummaryLLMReadiness readiness = MeetingSummaryLLMReadiness::ready();
    int begun = 0;
    int ended = 0;
    QList<int> heldDuringRequests;  // uses still open when each request reached the model
    TalkHarness h{{}, nullptr, [this](EngineProvider& p) {
                      p.getLLMEngine = [this] { return std::shared_ptr<LLMEngineProtocol>(llm); };
                      p.ensureOnDeviceReady = [this](std::chrono::milliseconds) -> QCoro::Task<MeetingSummaryLLMReadiness> {
                          return [](MeetingSummaryLLMReadiness r) -> QCoro::Task<MeetingSummaryLLMReadiness> {
                              co_return r;
                          }(readiness);
                      };
                      p.beginModelUse = [this] { ++begun; };
                      p.endModelUse = [this] { ++ended; };
                  }};

    ConversionRig() {
        // Spoken German: the translate format's target (English) differs, and the notes'
        // evidence check, which needs the notes in the spoken language, stays out of the way.
        h.settings->setInputLanguage(QStringLiteral("de"));
        llm->onRequest = [this](const FakeLLMEngine::Request&) { heldDuringRequests << begun - ended; };
    }

    OutputFormat format(const QString& id) const {
        for (const OutputFormat& f : h.formats->formats())
            if (f.id == id) return f;
        ADD_FAILURE() << "no format " << id.toStdString();
        return {};
    }

    RecordingController::ConvertedText convert(const QString& id, const QString& text) {
        return runTask(h.controller->convertPreviewText(text, format(id), std::nullopt));
    }
};

TEST(TalkPreviewConversion, EachOutcomeShowsItsNoticeAndLeavesItsFacts) {
    const QString fidelityRejected = *LLMError::fidelityRejected({}).fidelityNotice();
    const QString fidelityPartial = *LLMError::fidelityPartial({}, 1, 3).fidelityNotice();
    struct Case {
        const char* name;
        QString formatID;
        std::vector<Step> steps;
        QString text;
        QStringList toasts;
        std::optional<QString> degradationReason;
        std::optional<QString> partialNotice;
        bool served;
    };
    const Case cases[] = {
        {"answer", QStringLiteral("clean"), {Step::answer(QStringLiteral("They met."))}, QStringLiteral("They met."), {},
         std::nullopt, std::nullopt, true},
        {"empty answer", QStringLiteral("clean"), {Step::answer(QStringLiteral(" \n"))}, kSpoken, {kNoModel}, kNoModel,
         std::nullopt, false},
        {"empty translation", QStringLiteral("translate"), {Step::answer(QString())}, kSpoken, {kNoModel}, kNoModel,
         std::nullopt, false},
        {"wording rejected", QStringLiteral("clean"), {Step::fail(LLMError::fidelityRejected(QStringLiteral("drift")))},
         kSpoken, {fidelityRejected}, fidelityRejected, std::nullopt, false},
        {"wording partly kept", QStringLiteral("clean"),
         {Step::fail(LLMError::fidelityPartial(QStringLiteral("They met. and made a point"), 1, 3))},
         QStringLiteral("They met. and made a point"), {fidelityPartial}, std::nullopt, fidelityPartial, true},
        {"session notes with a gap", QStringLiteral("meeting"), notesWithAGap(), QStringLiteral("They met."), {},
         std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRig rig;
        rig.llm->script(c.steps);
        const RecordingController::ConvertedText converted = rig.convert(c.formatID, kSpoken);
        EXPECT_EQ(converted.text, c.text);
        EXPECT_EQ(rig.h.toasts, c.toasts);
        EXPECT_EQ(converted.facts.degradationReason, c.degradationReason);
        EXPECT_EQ(converted.facts.partialNotice, c.partialNotice);
        EXPECT_EQ(converted.facts.server, c.served ? std::optional(ServedBy::thisMac()) : std::nullopt);
        EXPECT_FALSE(converted.facts.routingNotice.has_value());
        ASSERT_FALSE(rig.heldDuringRequests.isEmpty());
        for (int held : rig.heldDuringRequests) EXPECT_EQ(held, 1) << "the model was not held while it answered";
        EXPECT_EQ(rig.begun, 1);
        EXPECT_EQ(rig.ended, 1);
    }
}

TEST(TalkPreviewConversion, AFailedConversionReachesThePanelAndReleasesTheModel) {
    {
        ConversionRig rig;
        rig.llm->script({Step::fail(LLMError::timeout())});
        EXPECT_THROW(rig.convert(QStringLiteral("clean"), QStringLiteral("words")), LLMError);
        EXPECT_EQ(rig.heldDuringRequests, QList<int>{1});
        EXPECT_EQ(rig.begun, 1);
        EXPECT_EQ(rig.ended, 1);
        EXPECT_TRUE(rig.h.toasts.isEmpty());
    }
    {
        ConversionRig rig;
        rig.readiness = MeetingSummaryLLMReadiness::loading();
        EXPECT_THROW(rig.convert(QStringLiteral("clean"), QStringLiteral("words")), ReprocessError);
        EXPECT_TRUE(rig.llm->requests().empty());
        EXPECT_EQ(rig.begun, 1);
        EXPECT_EQ(rig.ended, 1);
    }
}

// Session notes in one call need a known budget: the active model's context size in the
// catalogue, which the conversion hands to the notes run.
TEST(TalkPreviewConversion, TheActiveModelsContextSizeLetsTheNotesGoInOneCall) {
    struct Case {
        const char* name;
        std::optional<qint64> contextTokens;
        bool singleCall;
    };
    const Case cases[] = {
        {"a context size", 65536, true},
        {"no context size", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRig rig;
        ModelInfo active = ModelInfo::llmModels().front();
        active.contextTokens = c.contextTokens;
        rig.h.controller->languageModelCatalogue = {active};
        rig.h.settings->setActiveLLMModel(active.id);
        rig.llm->script(notesWithAGap());
        LogCapture logs;
        rig.convert(QStringLiteral("meeting"), kSpoken);
        EXPECT_EQ(logs.contains(QStringLiteral("single-call path (")), c.singleCall);
    }
}

// The last conversion in the panel decides the entry: an empty answer is a raw fallback with
// its reason, session notes that only note a gap are not.
TEST(TalkPreviewConversion, TheEntryCarriesTheLastConversionsVerdict) {
    struct Case {
        const char* name;
        QString formatID;
        std::vector<Step> steps;
        bool degradedToRaw;
        std::optional<QString> failureReason;
    };
    const Case cases[] = {
        {"empty answer", QStringLiteral("clean"), {Step::answer(QStringLiteral("  "))}, true, kNoModel},
        {"session notes with a gap", QStringLiteral("meeting"), notesWithAGap(), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionRig rig;
        rig.h.settings->setShowResultPreview(true);
        rig.llm->script(c.steps);
        const OutputFormat format = rig.format(c.formatID);
        rig.h.controller->resultPreview().presenter = [&](QString, QString, QString,
                                                          ResultPreviewController::Reprocess reprocess) {
            return [](ResultPreviewController::Reprocess reprocess,
                      OutputFormat format) -> QCoro::Task<ResultPreviewController::Outcome> {
                const QString converted = co_await reprocess(format, std::nullopt, std::nullopt);
                co_return ResultPreviewController::Outcome{ResultAction::copy, converted, format.engine};
            }(std::move(reprocess), format);
        };
        runTask(rig.h.controller->routeTalkResult(kSpoken, kSpoken, false, std::nullopt, std::nullopt, std::nullopt));
        ASSERT_EQ(rig.h.history->entries().size(), 1);
        const auto& e = rig.h.history->entries()[0];
        EXPECT_EQ(e.degradedToRaw, c.degradedToRaw);
        EXPECT_EQ(e.failureReason, c.failureReason);
    }
}

}  // namespace
}  // namespace mb::test
