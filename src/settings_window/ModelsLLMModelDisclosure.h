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

// The two catalogue lists the language-model chooser draws from.
struct LLMModelCatalogue {
    QList<ModelInfo> llmModels = ModelInfo::llmModels();
    QList<ModelInfo> translationModels = ModelInfo::translationModels();
};

// "Language model (Clean Up, Translate)": the general-purpose language models as model
// rows (use, download, cancel, delete), and the general-purpose entries of the second
// catalogue list behind a fold control when it has any. A choice writes activeLLMModel;
// the language-model manager follows it. Main thread only.
class ModelsLLMModelDisclosure : public QWidget {
    Q_OBJECT
public:
    using Catalogue = LLMModelCatalogue;

    ModelsLLMModelDisclosure(AppSettings& settings, ModelManager& modelManager, QWidget* parent = nullptr,
                             Catalogue catalogue = {});

    // The second catalogue list's general-purpose entries, in catalogue order.
    static QList<ModelInfo> additionalModels(const QList<ModelInfo>& translationModels = ModelInfo::translationModels());
    static ModelRow::Inputs rowState(const ModelManager& manager, const AppSettings& settings, const ModelInfo& model);

    bool showAllModels() const { return showAllModels_; }
    void setShowAllModels(bool show);
    ModelListCard* mainList() const { return main_; }
    // The unfolded list of the extra models; none while folded or when there are none.
    ModelListCard* extraList() const { return extraList_; }

private:
    void rebuild();
    QList<ModelRow::Inputs> rows(const QList<ModelInfo>& models) const;

    AppSettings& settings_;
    ModelManager& modelManager_;
    Catalogue catalogue_;
    bool showAllModels_ = false;
    ModelListCard* main_;
    QVBoxLayout* extraHolder_;
    QWidget* extra_ = nullptr;
    ModelListCard* extraList_ = nullptr;
};

}  // namespace mb
