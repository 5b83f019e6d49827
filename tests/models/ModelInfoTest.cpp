/*
 * Pins the built-in model catalogue, the lookups made on it and the stored JSON form of a model.
 * The catalogue cases compare ids in order, so adding, removing or moving a model means changing
 * them too. The lookup cases run on small lists built here, where the context size can be chosen
 * freely. The JSON cases take one built-in model, compare its exact bytes, read it back, and then
 * damage one key at a time to show that each damaged form is refused as a whole.
 */
#include "models/ModelInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace mb;

namespace {

// Without a token count the entry stands for a model whose context size is not known.
ModelInfo withContext(const char* id, std::optional<qint64> tokens) {
    ModelInfo m;
    m.id = QString::fromUtf8(id);
    m.category = ModelInfo::ModelCategory::llm;
    m.contextTokens = tokens;
    return m;
}

// Keeps the order of the list, so comparing the results also compares positions.
QStringList ids(const QList<ModelInfo>& list) {
    QStringList out;
    for (const ModelInfo& m : list) out << m.id;
    return out;
}

}  // namespace

TEST(ModelInfo, CatalogueListsTheModelsInOrder) {
    EXPECT_EQ(ids(ModelInfo::allModels()),
              (QStringList{"openai_whisper-large-v3_turbo", "openai_whisper-small", "parakeet-tdt-0.6b-v3",
                           "mlx-community/Qwen3.5-9B-MLX-4bit", "mlx-community/Qwen3.5-4B-MLX-4bit",
                           "mlx-community/Qwen3.5-2B-4bit", "mlx-community/translategemma-4b-it-4bit",
                           "nemotron-3-diarization-coreml"}));
    EXPECT_TRUE(ModelInfo::additionalWhisperModels().isEmpty());
    // Sizes are given in units of 1024 MB: 681 MB is about 0.665 and 102 MB about 0.0996.
    EXPECT_DOUBLE_EQ(ModelInfo::parakeetModels().first().sizeGB, 681.0 / 1024.0);
    // Parakeet shares the Whisper category, so code that needs to tell them apart cannot go by the
    // category.
    EXPECT_EQ(ModelInfo::parakeetModels().first().category, ModelInfo::ModelCategory::whisper);
    const ModelInfo& diarizer = ModelInfo::diarizationModel();
    EXPECT_EQ(diarizer.name, "Speaker Diarization");
    EXPECT_EQ(diarizer.description, "On-device speaker attribution. Tells up to 8 speakers apart in Session Notes. ~102 MB.");
    EXPECT_DOUBLE_EQ(diarizer.sizeGB, 102.0 / 1024.0);
    EXPECT_EQ(diarizer.category, ModelInfo::ModelCategory::diarization);
    for (const ModelInfo& m : ModelInfo::allModels()) {
        EXPECT_FALSE(m.englishOnly) << m.id.toStdString();
        // No built-in entry states a context size, which is why the limit lookup further down
        // finds nothing for the built-in lists.
        EXPECT_FALSE(m.contextTokens) << m.id.toStdString();
    }
}

// The lookup is case-sensitive: the distil id answers true, the same id with a capital prefix
// false. It also answers for a retired id that the catalogue no longer lists, while unknown and
// empty ids give false.
TEST(ModelInfo, EnglishOnlyLookup) {
    const struct {
        const char* id;
        bool englishOnly;
    } cases[] = {
        {"openai_whisper-small", false},        {"openai_whisper-large-v3_turbo", false},
        {"parakeet-tdt-0.6b-v3", false},        {"distil-whisper_distil-large-v3_turbo", true},
        {"DISTIL-WHISPER_distil-large-v3_turbo", false}, {"mlx-community/Qwen3.5-4B-MLX-4bit", false},
        {"unknown", false},                     {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelInfo::isEnglishOnly(QString::fromUtf8(c.id)), c.englishOnly) << c.id;
    EXPECT_TRUE(ModelInfo::deprecatedWhisperIDs().contains("distil-whisper_distil-large-v3_turbo"));
    EXPECT_EQ(ModelInfo::deprecatedLLMIDs().size(), 7);
    EXPECT_EQ(ModelInfo::deprecatedWhisperIDs().size(), 4);
}

// The limit is the smaller of the entry's tokens and 32768: 131072 becomes 32768, 32768 stays at
// the edge, and 8192 is kept. An entry without tokens, an id in other letter case, a missing id
// and an empty list all give no limit instead of a default.
TEST(ModelInfo, ContextTokenLimitIsCappedAndAbsentOutsideTheList) {
    const QList<ModelInfo> list{withContext("big", 131072), withContext("exact", 32768), withContext("small", 8192),
                                withContext("none", std::nullopt)};
    EXPECT_EQ(ModelInfo::contextTokenLimit("big", list), 32768);
    EXPECT_EQ(ModelInfo::contextTokenLimit("exact", list), 32768);
    EXPECT_EQ(ModelInfo::contextTokenLimit("small", list), 8192);
    EXPECT_EQ(ModelInfo::contextTokenLimit("none", list), std::nullopt);
    EXPECT_EQ(ModelInfo::contextTokenLimit("BIG", list), std::nullopt);
    EXPECT_EQ(ModelInfo::contextTokenLimit("missing", list), std::nullopt);
    EXPECT_EQ(ModelInfo::contextTokenLimit("big", {}), std::nullopt);
    const QList<ModelInfo> builtIn = ModelInfo::llmModels() + ModelInfo::translationModels();
    for (const ModelInfo& m : builtIn) EXPECT_EQ(ModelInfo::contextTokenLimit(m.id, builtIn), std::nullopt);
}

TEST(ModelInfo, GeneralModelsLeaveOutTranslationOnlyOnes) {
    EXPECT_EQ(ids(ModelInfo::generalLLMModels()), ids(ModelInfo::llmModels()));
    EXPECT_FALSE(ids(ModelInfo::generalLLMModels()).contains("mlx-community/translategemma-4b-it-4bit"));
}

TEST(ModelInfo, EqualityComparesEveryField) {
    ModelInfo a = ModelInfo::whisperModels().first();
    ModelInfo b = a;
    EXPECT_EQ(a, b);
    // The id stays the same, so an equality that looked only at the id would fail here.
    b.sizeGB += 0.1;
    EXPECT_NE(a, b);
}

TEST(ModelInfo, StoredFormKeepsFieldOrderAndOptionalContext) {
    const ModelInfo m = ModelInfo::translationModels().first();
    // Compares bytes, which pins the key order. A QJsonObject keeps its keys sorted, so a form
    // written through one would start with "category" instead of "id".
    EXPECT_EQ(m.toJson(),
              QByteArray(R"({"id":"mlx-community/translategemma-4b-it-4bit","name":"TranslateGemma 4B",)"
                         R"("description":"Google — translation only. 55 languages incl. German. 2.2 GB.",)"
                         R"("sizeGB":2.22,"category":"llm","isEnglishOnly":false,"purpose":"translation"})"));
    EXPECT_EQ(ModelInfo::fromJson(m.toJson()), m);

    ModelInfo withTokens = m;
    withTokens.contextTokens = 131072;
    // The context size is written only when it is set, and then as the last key.
    EXPECT_TRUE(withTokens.toJson().endsWith(R"("purpose":"translation","contextTokens":131072})"));
    EXPECT_EQ(ModelInfo::fromJson(withTokens.toJson()), withTokens);

    // Each row changes one key of this valid object, so a refusal can only come from that key.
    const QJsonObject valid = QJsonDocument::fromJson(m.toJson()).object();
    // 1e19 lies just above the 64-bit maximum of about 9.22e18, and 1e300 far above it; such
    // doubles must be refused before they are turned into an integer. Ids that climb out of a
    // folder are refused here too, because ids become parts of paths.
    const struct {
        const char* name;
        const char* key;
        QJsonValue value;  // undefined removes the key
    } broken[] = {
        {"unknown category", "category", "speech"},
        {"unknown purpose", "purpose", "chat"},
        {"missing id", "id", QJsonValue(QJsonValue::Undefined)},
        {"missing size", "sizeGB", QJsonValue(QJsonValue::Undefined)},
        {"size as text", "sizeGB", "2.22"},
        {"fractional context", "contextTokens", 1.5},
        {"context past the 64-bit range", "contextTokens", 1e19},
        {"context far past the 64-bit range", "contextTokens", 1e300},
        {"context far below the 64-bit range", "contextTokens", -1e300},
        {"id climbing out", "id", "../../../../outside"},
        {"absolute id", "id", "/abs"},
    };
    for (const auto& c : broken) {
        QJsonObject o = valid;
        if (c.value.isUndefined()) o.remove(QLatin1String(c.key));
        else o.insert(QLatin1String(c.key), c.value);
        // A bad or missing field gives no model at all, not one with a default filled in.
        EXPECT_FALSE(ModelInfo::fromJson(o)) << c.name;
    }
}
