#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace mb {

// What a language model is for.
enum class ModelPurpose { general, translation };

QString rawValue(ModelPurpose purpose);
std::optional<ModelPurpose> modelPurposeFromRaw(const QString& raw);

// One entry of the built-in model catalogue. The lists and sets below are immutable,
// built once on first use and safe to read from any thread.
struct ModelInfo {
    // The engine family that uses a model.
    enum class ModelCategory { whisper, llm, diarization };

    QString id;
    QString name;
    QString description;
    double sizeGB = 0;
    ModelCategory category = ModelCategory::whisper;
    // Stored as "isEnglishOnly"; the member keeps the shorter name because the type-level
    // lookup below already takes that one.
    bool englishOnly = false;
    ModelPurpose purpose = ModelPurpose::general;
    std::optional<qint64> contextTokens;

    bool operator==(const ModelInfo&) const = default;

    static const QList<ModelInfo>& whisperModels();
    static const QList<ModelInfo>& additionalWhisperModels();
    static const QList<ModelInfo>& parakeetModels();
    static const QList<ModelInfo>& llmModels();
    static const QList<ModelInfo>& translationModels();
    static const ModelInfo& diarizationModel();
    // Every entry, speech models first and the diarizer last; built on every call.
    static QList<ModelInfo> allModels();

    static const QSet<QString>& deprecatedLLMIDs();
    static const QSet<QString>& deprecatedWhisperIDs();
    static const QSet<QString>& extraEnglishOnlyIDs();

    // True for an id that may become part of a path below the storage base: a variant name
    // or a hub repository id ("owner/name"), plain names only.
    static bool isSafeModelID(const QString& modelID);

    // Whether a speech model recognises English only.
    static bool isEnglishOnly(const QString& modelID);
    // The general-purpose language models, in list order; computed on every call.
    static QList<ModelInfo> generalLLMModels();
    // The context size of the entry with that id in the list, capped at maxContextTokens.
    static std::optional<qint64> contextTokenLimit(const QString& modelID, const QList<ModelInfo>& list);
    static constexpr qint64 maxContextTokens = 32768;

    // The stored form: the keys in field order, "contextTokens" left out when absent.
    QByteArray toJson() const;
    // Nothing when a required key is missing, of the wrong type, names no category or purpose,
    // or the id is not a safe model id.
    static std::optional<ModelInfo> fromJson(const QJsonObject& object);
    static std::optional<ModelInfo> fromJson(const QByteArray& json);
};

QString rawValue(ModelInfo::ModelCategory category);
std::optional<ModelInfo::ModelCategory> modelCategoryFromRaw(const QString& raw);

}  // namespace mb
