// The rules of the Speech & Text page and the menu's memory row, as tables: whether the
// setup matches the suggestion, the card's explanation, the Whisper row fields, the
// retired-model offer and the lighter language model.
#include "menubar/MemoryRecommendationRow.h"
#include "models/ModelInfo.h"
#include "settings_window/ModelsLLMModelDisclosure.h"
#include "settings_window/ModelsTab.h"
#include "settings_window/SessionNotesSection.h"

#include <gtest/gtest.h>

using namespace mb;
using namespace Qt::Literals::StringLiterals;

namespace {
// A suggestion pairs one of these speech model ids with a language model id. The speech id also
// settles the suggested engine: parakeet stands for Parakeet, the other two for Whisper.
const QString parakeet = u"parakeet-tdt-0.6b-v3"_s;
const QString turbo = u"openai_whisper-large-v3_turbo"_s;
const QString small = u"openai_whisper-small"_s;
const QString q9 = u"mlx-community/Qwen3.5-9B-MLX-4bit"_s;
const QString q4 = u"mlx-community/Qwen3.5-4B-MLX-4bit"_s;
const QString q2 = u"mlx-community/Qwen3.5-2B-4bit"_s;
// 1024 × 1024 × 1024 bytes, unsigned and 64 bits wide so that 16 * GiB doesn't overflow.
constexpr quint64 GiB = 1073741824ULL;
}  // namespace

// The engine and the language model must both agree with the suggestion. The Whisper model counts
// only when Whisper is suggested and running: the first case matches with small selected because
// Parakeet runs, while the sixth fails on that same model.
TEST(ModelsTabRules, SetupMatchesSuggestionInSixSteps) {
    struct Case {
        const char* name;
        StarterModels suggestion;
        STTEngineType engine;
        QString llm, whisper;
        bool match;
    };
    // The last case differs from turbo only in its capital letters, so ids have to be compared
    // case-sensitively.
    const Case cases[] = {
        {"parakeet both, same llm, any whisper", {parakeet, q9}, STTEngineType::parakeet, q9, small, true},
        {"parakeet suggested, whisper running", {parakeet, q9}, STTEngineType::whisper, q9, turbo, false},
        {"whisper suggested, parakeet running", {turbo, q9}, STTEngineType::parakeet, q9, turbo, false},
        {"other llm", {parakeet, q9}, STTEngineType::parakeet, q4, small, false},
        {"whisper, same model", {turbo, q9}, STTEngineType::whisper, q9, turbo, true},
        {"whisper, other model", {turbo, q9}, STTEngineType::whisper, q9, small, false},
        {"exact text only", {turbo, q9}, STTEngineType::whisper, q9, u"OPENAI_whisper-large-v3_turbo"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModelsTab::setupMatchesSuggestion(c.suggestion, c.engine, c.llm, c.whisper), c.match);
    }
}

TEST(ModelsTabRules, ExplanationAtEightAndSixteenGiB) {
    const QString tail = u" A smaller language model keeps memory free for the rest of your computer."_s;
    struct Case {
        const char* language;
        STTEngineType engine;
        const char* text;
    };
    // The two Whisper texts differ by language: for Japanese, Whisper is needed because Parakeet
    // doesn't cover it, while German could run on Parakeet, so Whisper is put down to the user's
    // choice.
    const Case cases[] = {
        {"fr", STTEngineType::parakeet,
         "Picked for French and %1 GB of memory: text appears as you speak, Clean Up with Qwen 3.5 4B takes a moment. "
         "Switch the language and the engine follows."},
        {"de", STTEngineType::parakeet,
         "Picked for German and %1 GB of memory: text appears as you speak, Clean Up with Qwen 3.5 4B takes a moment. "
         "Switch the language and the engine follows."},
        {"ja", STTEngineType::whisper,
         "Picked for Japanese and %1 GB of memory: the wide engine (Whisper) runs because the fast engine (Parakeet) "
         "does not cover Japanese. Clean Up runs with Qwen 3.5 4B."},
        {"de", STTEngineType::whisper,
         "Picked for German and %1 GB of memory: the wide engine (Whisper) is the one you chose, and Clean Up runs "
         "with Qwen 3.5 4B."},
    };
    // Keeps the expected English texts independent of the machine's locale. The default applies to
    // the whole process and isn't put back, so later tests in the same run see it too.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const Case& c : cases)
        for (const quint64 memory : {8 * GiB, 16 * GiB, 16 * GiB + GiB / 2}) {
            SCOPED_TRACE(testing::Message() << c.language << " " << memory);
            // Whole GiB, rounded down: 16.5 GiB is shown as 16. The closing sentence is added up
            // to and including 8 GiB, so of the three sizes only the first gets it.
            const QString expected = QString::fromUtf8(c.text).arg(memory / GiB) + (memory <= 8 * GiB ? tail : QString());
            EXPECT_EQ(ModelsTab::explanation(QString::fromLatin1(c.language), c.engine, memory, u"Qwen 3.5 4B"_s),
                      expected);
        }
    // The limit is compared in bytes, not in the rounded figure: 8 GiB plus one byte still reads
    // as 8 GB but has no closing sentence.
    EXPECT_TRUE(ModelsTab::explanation(u"fr"_s, STTEngineType::parakeet, 8 * GiB + 1, u"x"_s).endsWith(u"follows."_s))
        << "a byte over 8 GiB gets no extra sentence";
}

TEST(ModelsTabRules, LanguageModelNameAndCaptions) {
    EXPECT_EQ(ModelsTab::activeLanguageModelName(q2), u"Qwen 3.5 2B"_s);
    EXPECT_EQ(ModelsTab::activeLanguageModelName(u"mlx-community/translategemma-4b-it-4bit"_s), u"TranslateGemma 4B"_s);
    // This id has no display name to show, so it comes back unchanged.
    EXPECT_EQ(ModelsTab::activeLanguageModelName(u"mlx-community/Qwen3-4B-4bit"_s), u"mlx-community/Qwen3-4B-4bit"_s);
    EXPECT_EQ(ModelsTab::setupModeLabel(true), u"Manual"_s);
    EXPECT_EQ(ModelsTab::setupModeLabel(false), u"Automatic"_s);
    EXPECT_EQ(ModelsTab::engineCaption(STTEngineType::parakeet),
              u"25 European languages, text appears as you speak, 681 MB."_s)
        << "the size of the file we download, from the catalogue";
    EXPECT_EQ(ModelsTab::engineCaption(STTEngineType::whisper), u"100+ languages, a few seconds after you stop, up to 1.5 GB."_s);
    // The same figure appears in the label and the description below, so a new model size changes
    // all three expectations.
    EXPECT_EQ(SessionNotesSection::megabytes(), 102);
    EXPECT_EQ(SessionNotesSection::downloadLabel(), u"Download Speaker Diarization model, 102 megabytes"_s);
    EXPECT_EQ(SessionNotesSection::description(),
              u"Labels who said what in a session, up to 8 speakers, on this computer. 102 MB on disk."_s);
    EXPECT_TRUE(ModelsLLMModelDisclosure::additionalModels().isEmpty()) << "the built-in second list is translation only";
    // A changed copy; the catalogue itself stays as it is. Both entries passed below have the same
    // id and differ only in purpose, so the single result shows that purpose decides.
    ModelInfo general = ModelInfo::translationModels().front();
    general.purpose = ModelPurpose::general;
    EXPECT_EQ(ModelsLLMModelDisclosure::additionalModels({ModelInfo::translationModels().front(), general}).size(), 1);
}

TEST(ModelsTabRules, RetiredModelOfferByFlags) {
    const QString gemma4 = u"mlx-community/gemma-4-e4b-it-4bit"_s;
    const QString tiny = u"openai_whisper-tiny"_s;
    const QString qwen3 = u"mlx-community/Qwen3-4B-4bit"_s;
    struct Case {
        QStringList found;
        bool v2, v3, prompt;
    };
    // Each flag silences its own group of models. tiny is offered until v2 is set, whatever v3
    // says; gemma4 is offered until v3 is set, even with v2 already set. With v2 set, qwen3 alone
    // brings no offer, but qwen3 together with gemma4 does, so one model still open is enough.
    const Case cases[] = {
        {{}, false, false, false},           {{tiny}, false, false, true},
        {{tiny}, true, false, false},         {{qwen3}, true, false, false},
        {{qwen3, gemma4}, true, false, true}, {{gemma4}, true, true, false},
        {{tiny}, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found.join(u',').toStdString() + (c.v2 ? " v2" : "") + (c.v3 ? " v3" : ""));
        EXPECT_EQ(ModelsTab::shouldPromptForRetiredModels(c.found, c.v2, c.v3), c.prompt);
    }
}

TEST(MemoryRecommendationRules, TheLighterModel) {
    struct Case {
        QString current;
        std::optional<QString> lighter;
    };
    // The offer is the smallest model, not the next one down: q9 goes straight to q2. q2 itself
    // has nothing below it, and an id that isn't in the catalogue still gets the smallest.
    const Case cases[] = {
        {q9, q2},
        {q4, q2},
        {q2, std::nullopt},
        {u"mlx-community/translategemma-4b-it-4bit"_s, q2},
        {u"someone/unknown-model"_s, q2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current.toStdString());
        const auto got = MemoryRecommendationRow::lighterModel(c.current);
        EXPECT_EQ(got ? std::optional(got->id) : std::nullopt, c.lighter);
    }
    // An empty list of candidates gives no offer, even for the largest model.
    EXPECT_FALSE(MemoryRecommendationRow::lighterModel(q9, {}));
    // Equal sizes: the earlier entry wins; a current model of the same size gets nothing.
    ModelInfo a = ModelInfo::llmModels().at(1), b = ModelInfo::llmModels().at(2);
    // Changes the local copy only, making a tie between two different ids.
    b.sizeGB = a.sizeGB;
    EXPECT_EQ(MemoryRecommendationRow::lighterModel(u"x/y"_s, {a, b})->id, a.id);
    // q4 isn't in the list passed here, yet it gets no offer, while the unknown x/y above does.
    // The current model's size therefore has to be found without relying on the candidates.
    EXPECT_FALSE(MemoryRecommendationRow::lighterModel(q4, {b}));
}
