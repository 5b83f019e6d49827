#pragma once

#include "models/ModelInfo.h"
#include "models/views/ModelRow.h"

#include <QList>
#include <QWidget>

class QVBoxLayout;

namespace mb {

class AppSettings;
class ModelListCard;
class ModelManager;

// "Language model (Clean Up, Translate)": the general-purpose language models as model
// rows (use, download, cancel, delete), and the extra general-purpose models behind a fold
// control when the catalogue has any. A choice writes activeLLMModel; the language-model
// manager follows it. Main thread only.
class ModelsLLMModelDisclosure : public QWidget {
    Q_OBJECT
public:
    ModelsLLMModelDisclosure(AppSettings& settings, ModelManager& modelManager, QWidget* parent = nullptr);

    // The second catalogue list's general-purpose entries, in catalogue order.
    static QList<ModelInfo> additionalModels(const QList<ModelInfo>& translationModels = ModelInfo::translationModels());
    static ModelRow::Inputs rowState(const ModelManager& manager, const AppSettings& settings, const ModelInfo& model);

    bool showAllModels() const { return showAllModels_; }
    void setShowAllModels(bool show);
    ModelListCard* mainList() const { return main_; }

private:
    void rebuild();
    QList<ModelRow::Inputs> rows(const QList<ModelInfo>& models) const;

    AppSettings& settings_;
    ModelManager& modelManager_;
    bool showAllModels_ = false;
    ModelListCard* main_;
    QVBoxLayout* extraHolder_;
    QWidget* extra_ = nullptr;
};

}  // namespace mb
