/*
 * Builds the language-model chooser as a fixed main list and an optional extra block that is
 * thrown away and built anew on each change. Changes in the model manager, in the active model or
 * in the fold state lead to rebuild(), which reads the current state again instead of patching
 * rows. Choosing a row only writes the setting; the setting's change signal then brings the new
 * state back into the rows.
 */
#include "settings_window/ModelsLLMModelDisclosure.h"

#include "models/ModelManager.h"
#include "models/views/ModelListCard.h"
#include "settings/AppSettings.h"
#include "ui/SymbolView.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace mb {

ModelsLLMModelDisclosure::ModelsLLMModelDisclosure(AppSettings& settings, ModelManager& modelManager, QWidget* parent,
                                                   Catalogue catalogue)
    : QWidget(parent), settings_(settings), modelManager_(modelManager), catalogue_(std::move(catalogue)) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("llmModelDisclosure"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new ThemeLabel(tr("Language model (Clean Up, Translate)"), ThemeTokens::textPrimary(),
                                     ThemeTokens::fontHeadline(), this));
    auto* caption = new ThemeLabel(tr("Choose which on-device model writes Clean Up and translations."),
                                   ThemeTokens::textMuted(), ThemeTokens::fontSmall(), this);
    caption->setWordWrap(true);
    column->addWidget(caption);
    main_ = new ModelListCard(this);
    main_->setObjectName(QStringLiteral("llmModelList"));
    column->addWidget(main_);
    extraHolder_ = new QVBoxLayout();
    extraHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(extraHolder_);
    // The braced list deduces one type for signal, so a signal added here must have the same
    // signature as the others.
    for (auto signal : {&ModelManager::downloadedModelsChanged, &ModelManager::downloadingModelsChanged,
                        &ModelManager::incompleteModelsChanged, &ModelManager::downloadProgressChanged,
                        &ModelManager::downloadFailuresChanged})
        connect(&modelManager_, signal, this, &ModelsLLMModelDisclosure::rebuild);
    connect(&settings_, &AppSettings::activeLLMModelChanged, this, &ModelsLLMModelDisclosure::rebuild);
    rebuild();
}

// Filters by purpose and keeps the order; an empty result makes rebuild() leave out the fold
// button as well.
QList<ModelInfo> ModelsLLMModelDisclosure::additionalModels(const QList<ModelInfo>& translationModels) {
    QList<ModelInfo> general;
    for (const ModelInfo& m : translationModels)
        if (m.purpose == ModelPurpose::general) general << m;
    return general;
}

// Takes the download state from the manager and adds what only the settings know, the active
// model. The actions are not set here; rows() binds them.
ModelRow::Inputs ModelsLLMModelDisclosure::rowState(const ModelManager& manager, const AppSettings& settings,
                                                    const ModelInfo& model) {
    ModelRow::Inputs in = ModelRow::stateFrom(manager, model);
    in.isActive = settings.activeLLMModel() == model.id;
    in.showsUseButton = true;
    return in;
}

// Rebuilds even when the value is unchanged. The fold button calls this from its own click, which
// is why rebuild() must not delete that button at once.
void ModelsLLMModelDisclosure::setShowAllModels(bool show) {
    showAllModels_ = show;
    rebuild();
}

QList<ModelRow::Inputs> ModelsLLMModelDisclosure::rows(const QList<ModelInfo>& models) const {
    QList<ModelRow::Inputs> list;
    // settings_ is a reference member, so this const method still gets a writable AppSettings. The
    // callback keeps this pointer and its own copy of the id, because m is gone once the loop
    // moves on; the settings must outlive the rows.
    AppSettings* settings = &settings_;
    for (const ModelInfo& m : models) {
        ModelRow::Inputs in = rowState(modelManager_, settings_, m);
        in.onSelect = [settings, id = m.id] { settings->setActiveLLMModel(id); };
        ModelRow::bindManagerActions(in, modelManager_);
        list << in;
    }
    return list;
}

void ModelsLLMModelDisclosure::rebuild() {
    // The main list is the first catalogue list alone: the general entries of the second
    // one are the extra list's.
    main_->setRows(rows(catalogue_.llmModels));
    // The old block may hold the button whose click is being handled, so it is hidden and detached
    // now and deleted later from the event loop. Both pointers are cleared here because the early
    // returns below would otherwise leave extraList() pointing into the old block.
    if (extra_) {
        extra_->hide();
        extra_->setParent(nullptr);
        extra_->deleteLater();
        extra_ = nullptr;
        extraList_ = nullptr;
    }
    const QList<ModelInfo> additional = additionalModels(catalogue_.translationModels);
    if (additional.isEmpty()) return;
    extra_ = new QWidget(this);
    extraHolder_->addWidget(extra_);
    auto* column = new QVBoxLayout(extra_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* fold = new ModelListFoldButton(showAllModels_, tr("Hide additional language models"),
                                         tr("Show all language models"), extra_);
    fold->setObjectName(QStringLiteral("foldButton"));
    connect(fold, &QAbstractButton::clicked, this, [this] { setShowAllModels(!showAllModels_); });
    column->addWidget(fold);
    // While folded the block ends with the button, and extraList_ stays null.
    if (!showAllModels_) return;
    auto* note = new QHBoxLayout();
    note->setSpacing(8);
    // The icon takes the height of the small font, so it keeps in step with the text beside it.
    note->addWidget(new SymbolView(QStringLiteral("info.circle"), QFontMetrics(ThemeTokens::fontSmall()).height(),
                                   ThemeTokens::accent(), extra_));
    auto* comparison = new ThemeLabel(tr("Different engines for comparison. Quality may vary by language and task."),
                                      ThemeTokens::textMuted(), ThemeTokens::fontSmall(), extra_);
    comparison->setWordWrap(true);
    note->addWidget(comparison, 1);
    column->addLayout(note);
    auto* list = new ModelListCard(extra_);
    list->setObjectName(QStringLiteral("extraModelList"));
    list->setRows(rows(additional));
    column->addWidget(list);
    extraList_ = list;
}

}  // namespace mb
