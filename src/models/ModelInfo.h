#pragma once

#include <QList>
#include <QSet>
#include <QString>

namespace mb {

// One entry of the model catalogue.
struct ModelInfo {
    QString id;

    // The built-in general language models, largest first.
    static const QList<ModelInfo>& llmModels();
    // The built-in translation language model.
    static const QList<ModelInfo>& translationModels();
    // Identifiers outside the catalogue lists that count as English-only.
    static const QSet<QString>& extraEnglishOnlyIDs();
    // Whether a speech model recognises English only.
    static bool isEnglishOnly(const QString& modelID);
};

}  // namespace mb
