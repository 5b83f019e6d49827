#include "models/ModelInfo.h"

#include "runtimes/hub/HubClient.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("ModelInfo", text); }

ModelInfo entry(const char* id, const char* name, QString description, double sizeGB,
                ModelInfo::ModelCategory category, ModelPurpose purpose = ModelPurpose::general) {
    ModelInfo m;
    m.id = QString::fromUtf8(id);
    m.name = QString::fromUtf8(name);
    m.description = std::move(description);
    m.sizeGB = sizeGB;
    m.category = category;
    m.purpose = purpose;
    return m;
}

const ModelInfo* findIn(const QList<ModelInfo>& list, const QString& id) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const ModelInfo& m) { return m.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// One JSON value in compact text form, the way a document writes it.
QByteArray jsonText(const QJsonValue& v) {
    const QByteArray array = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

}  // namespace

bool ModelInfo::isSafeModelID(const QString& modelID) { return HubClient::isRepositoryId(modelID); }

QString rawValue(ModelPurpose purpose) {
    return purpose == ModelPurpose::translation ? QStringLiteral("translation") : QStringLiteral("general");
}

std::optional<ModelPurpose> modelPurposeFromRaw(const QString& raw) {
    if (raw == QLatin1String("general")) return ModelPurpose::general;
    if (raw == QLatin1String("translation")) return ModelPurpose::translation;
    return std::nullopt;
}

QString rawValue(ModelInfo::ModelCategory category) {
    switch (category) {
    case ModelInfo::ModelCategory::whisper: return QStringLiteral("whisper");
    case ModelInfo::ModelCategory::llm: return QStringLiteral("llm");
    case ModelInfo::ModelCategory::diarization: return QStringLiteral("diarization");
    }
    return {};
}

std::optional<ModelInfo::ModelCategory> modelCategoryFromRaw(const QString& raw) {
    if (raw == QLatin1String("whisper")) return ModelInfo::ModelCategory::whisper;
    if (raw == QLatin1String("llm")) return ModelInfo::ModelCategory::llm;
    if (raw == QLatin1String("diarization")) return ModelInfo::ModelCategory::diarization;
    return std::nullopt;
}

const QList<ModelInfo>& ModelInfo::whisperModels() {
    static const QList<ModelInfo> list{
        entry("openai_whisper-large-v3_turbo", "Whisper V3 Turbo",
              tr("Best balance of speed & accuracy. All languages. Recommended."), 1.5, ModelCategory::whisper),
        entry("openai_whisper-small", "Whisper Small",
              tr("Lightweight for 8 GB computers. All languages. Lower accuracy."), 0.5, ModelCategory::whisper),
    };
    return list;
}

const QList<ModelInfo>& ModelInfo::additionalWhisperModels() {
    static const QList<ModelInfo> list;
    return list;
}

const QList<ModelInfo>& ModelInfo::parakeetModels() {
    static const QList<ModelInfo> list{
        entry("parakeet-tdt-0.6b-v3", "Parakeet TDT v3",
              tr("110x faster than Whisper. 25 EU languages. 681 MB."), 681.0 / 1024.0,
              ModelCategory::whisper),
    };
    return list;
}

const QList<ModelInfo>& ModelInfo::llmModels() {
    static const QList<ModelInfo> list{
        entry("mlx-community/Qwen3.5-9B-MLX-4bit", "Qwen 3.5 9B",
              tr("Best on-device quality for Clean Up, Translate and Session Notes. Needs 16 GB RAM."), 5.57,
              ModelCategory::llm),
        entry("mlx-community/Qwen3.5-4B-MLX-4bit", "Qwen 3.5 4B",
              tr("For computers with 8 GB RAM. Good for Clean Up and basic translation."), 3.06, ModelCategory::llm),
        entry("mlx-community/Qwen3.5-2B-4bit", "Qwen 3.5 2B",
              tr("Lightweight LLM. Good for cleanup, limited translation accuracy."), 1.75, ModelCategory::llm),
    };
    return list;
}

const QList<ModelInfo>& ModelInfo::translationModels() {
    static const QList<ModelInfo> list{
        entry("mlx-community/translategemma-4b-it-4bit", "TranslateGemma 4B",
              tr("Google — translation only. 55 languages incl. German. 2.2 GB."), 2.22, ModelCategory::llm,
              ModelPurpose::translation),
    };
    return list;
}

const ModelInfo& ModelInfo::diarizationModel() {
    static const ModelInfo model = [] {
        ModelInfo m = entry(
            "nemotron-3-diarization-coreml", "",
            tr("On-device speaker attribution. Tells up to %1 speakers apart in Session Notes. ~%2 MB.").arg(8).arg(102),
            // The GGUF file the diarization runtime downloads (106,907,552 bytes).
            102.0 / 1024.0, ModelCategory::diarization);
        m.name = tr("Speaker Diarization");
        return m;
    }();
    return model;
}

QList<ModelInfo> ModelInfo::allModels() {
    QList<ModelInfo> all;
    all << whisperModels() << additionalWhisperModels() << parakeetModels() << llmModels() << translationModels();
    all << diarizationModel();
    return all;
}

const QSet<QString>& ModelInfo::deprecatedLLMIDs() {
    static const QSet<QString> ids{
        QStringLiteral("mlx-community/Qwen3-4B-4bit"),          QStringLiteral("mlx-community/Qwen3-1.7B-4bit"),
        QStringLiteral("mlx-community/gemma-3n-E4B-it-lm-4bit"), QStringLiteral("mlx-community/Qwen2.5-3B-Instruct-4bit"),
        QStringLiteral("mlx-community/Phi-3-mini-4k-instruct-4bit"), QStringLiteral("mlx-community/SmolLM3-3B-4bit"),
        QStringLiteral("mlx-community/gemma-4-e4b-it-4bit"),
    };
    return ids;
}

const QSet<QString>& ModelInfo::deprecatedWhisperIDs() {
    static const QSet<QString> ids{
        QStringLiteral("distil-whisper_distil-large-v3_turbo"),
        QStringLiteral("openai_whisper-medium"),
        QStringLiteral("openai_whisper-base"),
        QStringLiteral("openai_whisper-tiny"),
    };
    return ids;
}

const QSet<QString>& ModelInfo::extraEnglishOnlyIDs() {
    static const QSet<QString> ids{QStringLiteral("distil-whisper_distil-large-v3_turbo")};
    return ids;
}

bool ModelInfo::isEnglishOnly(const QString& modelID) {
    for (const QList<ModelInfo>* list : {&whisperModels(), &additionalWhisperModels(), &parakeetModels()})
        if (const ModelInfo* m = findIn(*list, modelID)) return m->englishOnly;
    return extraEnglishOnlyIDs().contains(modelID);
}

QList<ModelInfo> ModelInfo::generalLLMModels() {
    QList<ModelInfo> out;
    for (const QList<ModelInfo>* list : {&llmModels(), &translationModels()})
        for (const ModelInfo& m : *list)
            if (m.purpose == ModelPurpose::general) out << m;
    return out;
}

std::optional<qint64> ModelInfo::contextTokenLimit(const QString& modelID, const QList<ModelInfo>& list) {
    const ModelInfo* m = findIn(list, modelID);
    if (!m || !m->contextTokens) return std::nullopt;
    return std::min(*m->contextTokens, maxContextTokens);
}

QByteArray ModelInfo::toJson() const {
    QByteArray out = "{";
    const auto field = [&out](const char* key, const QJsonValue& v) {
        if (out.size() > 1) out += ',';
        out += jsonText(QString::fromLatin1(key)) + ':' + jsonText(v);
    };
    field("id", id);
    field("name", name);
    field("description", description);
    field("sizeGB", sizeGB);
    field("category", rawValue(category));
    field("isEnglishOnly", englishOnly);
    field("purpose", rawValue(purpose));
    if (contextTokens) field("contextTokens", double(*contextTokens));
    out += '}';
    return out;
}

std::optional<ModelInfo> ModelInfo::fromJson(const QJsonObject& o) {
    const auto text = [&o](const char* key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isString()) return std::nullopt;
        return v.toString();
    };
    const auto id = text("id"), name = text("name"), description = text("description");
    const auto category = text("category"), purpose = text("purpose");
    const QJsonValue size = o.value(QLatin1String("sizeGB")), english = o.value(QLatin1String("isEnglishOnly"));
    if (!id || !name || !description || !category || !purpose || !size.isDouble() || !english.isBool())
        return std::nullopt;
    const auto c = modelCategoryFromRaw(*category);
    const auto p = modelPurposeFromRaw(*purpose);
    if (!c || !p || !isSafeModelID(*id)) return std::nullopt;

    ModelInfo m;
    m.id = *id;
    m.name = *name;
    m.description = *description;
    m.sizeGB = size.toDouble();
    m.category = *c;
    m.englishOnly = english.toBool();
    m.purpose = *p;
    const QJsonValue tokens = o.value(QLatin1String("contextTokens"));
    if (!tokens.isUndefined() && !tokens.isNull()) {
        // A whole number in the 64-bit range, nothing else; the range is tested before the
        // conversion, which has no result for a double outside it.
        const double d = tokens.toDouble();
        if (!tokens.isDouble() || !(d >= -9.2e18 && d <= 9.2e18) || std::trunc(d) != d) return std::nullopt;
        m.contextTokens = qint64(d);
    }
    return m;
}

std::optional<ModelInfo> ModelInfo::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJson(doc.object());
}

}  // namespace mb
