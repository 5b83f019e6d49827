/*
 * Keeps one card in step with the manager for the single model that model() returns. The intro and
 * the card frame are made once; everything inside the card is replaced by rebuild(), which runs at
 * construction, on four of the manager's signals and when setActive() changes the flag. Each
 * rebuild takes its state from ModelRow::stateFrom() and its parts from ModelRowControls. Button
 * actions call the manager directly, and their effect comes back through those signals.
 */
#include "models/views/ParakeetEnginePanel.h"

#include "models/ModelManager.h"
#include "models/views/ModelListCard.h"
#include "models/views/ModelRow.h"
#include "models/views/ModelRowControls.h"
#include "ui/StateBadge.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QVBoxLayout>

namespace mb {

ParakeetEnginePanel::ParakeetEnginePanel(ModelManager& modelManager, bool isActive, bool isSuggested,
                                         std::optional<QString> suggestedLabel, QWidget* parent)
    : QWidget(parent), modelManager_(modelManager), isActive_(isActive), isSuggested_(isSuggested),
      suggestedLabel_(std::move(suggestedLabel)) {
    UiKit::ensureInstalled();
    setObjectName(QStringLiteral("parakeetEnginePanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* intro = new ThemeLabel(description(), ThemeTokens::textSecondary(), ThemeTokens::systemFont(13, QFont::Normal),
                                 this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    auto* card = new ModelListCard(this);
    card->setObjectName(QStringLiteral("parakeetCard"));
    cardLayout_ = card->body();
    column->addWidget(card);
    // The braces form one list, so the signals must all have the same member pointer type. A
    // signal with other parameters would need a connect() of its own.
    for (auto signal : {&ModelManager::downloadedModelsChanged, &ModelManager::downloadingModelsChanged,
                        &ModelManager::downloadProgressChanged, &ModelManager::downloadFailuresChanged})
        connect(&modelManager_, signal, this, &ParakeetEnginePanel::rebuild);
    // Comes last because rebuild() needs cardLayout_.
    rebuild();
}

QString ParakeetEnginePanel::description() { return tr("Text appears as you speak. Runs on this computer."); }

QString ParakeetEnginePanel::subtitle() {
    return tr("%1 · 25 European languages · text appears as you speak").arg(ModelRow::sizeText(model().sizeGB));
}

// An unchanged flag returns early, which spares the card from being torn down and built again.
void ParakeetEnginePanel::setActive(bool isActive) {
    if (isActive_ == isActive) return;
    isActive_ = isActive;
    rebuild();
}

void ParakeetEnginePanel::rebuild() {
    ModelRowControls::discardLater(content_);
    const ModelInfo& m = model();
    // One copy of the state serves the badges, the controls and the line below, so they agree with
    // each other within a rebuild.
    const ModelRow::Inputs state = ModelRow::stateFrom(modelManager_, m);
    content_ = new QWidget(cardLayout_->parentWidget());
    cardLayout_->addWidget(content_);
    std::vector<ModelRowControls::TitleBadge> badges;
    if (isSuggested_) badges.push_back({StateBadge::Kind::suggested, suggestedLabel_, "suggestedBadge"});
    // Unlike in ModelRow, the "downloaded" and "in use" badges can stand side by side here, and a
    // running download does not hide them.
    if (state.isDownloaded) {
        badges.push_back({StateBadge::Kind::downloaded, std::nullopt, "downloadedBadge"});
        // In use only while the engine really runs on it, not after a fall-back to Whisper.
        if (isActive_) badges.push_back({StateBadge::Kind::inUse, std::nullopt, "inUseBadge"});
    }

    const QString size = ModelRow::sizeText(m.sizeGB);
    ModelRowControls::ControlGroup controls(size, content_);
    QWidget* g = controls.widget;
    ModelManager* manager = &modelManager_;
    // Copied for the closures, which run long after this method has returned. The download closure
    // likewise captures m by value, and that copies the whole ModelInfo although m is a reference.
    const QString id = m.id;
    // As in ModelRow, a running download is tested first, so Cancel wins over Delete.
    if (state.isDownloading) {
        controls.add(ModelRowControls::cancelButton(m.name, [manager, id] { manager->cancelDownload(id); }, g),
                     "cancelButton");
        controls.add(ModelRowControls::downloadingSymbol(g), "downloadingSymbol");
    } else if (state.isDownloaded) {
        controls.add(ModelRowControls::deleteButton(m.name, isActive_, [manager, id] { manager->deleteModel(id); }, g),
                     "deleteButton");
    } else {
        controls.add(ModelRowControls::downloadButton(m.name, size, [manager, m] { manager->startDownload(m); }, g),
                     "downloadButton");
    }
    // No line limit is passed, so this subtitle may wrap freely, where ModelRow stops at two
    // lines. The controls had to be finished first, because buildLine() places them.
    QVBoxLayout* column = ModelRowControls::buildLine(content_, m.name, badges, subtitle(), std::nullopt, g);

    // A failure left from an earlier attempt is not shown while a new download runs; at most one
    // of the two parts is added.
    if (!state.isDownloading && state.failure)
        column->addWidget(new ModelRow::FailureText(state.failure->message(), content_));
    else if (state.isDownloading && state.progress)
        column->addWidget(ModelRowControls::progressBlock(m.name, *state.progress, content_));
}

}  // namespace mb
