#include "models/views/ParakeetEnginePanel.h"

#include "models/ModelManager.h"
#include "models/views/ModelListCard.h"
#include "models/views/ModelRow.h"
#include "models/views/ModelRowControls.h"
#include "ui/StateBadge.h"
#include "ui/ThemeLabel.h"
#include "ui/ThemeTokens.h"
#include "ui/UiKit.h"

#include <QHBoxLayout>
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
    for (auto signal : {&ModelManager::downloadedModelsChanged, &ModelManager::downloadingModelsChanged,
                        &ModelManager::downloadProgressChanged, &ModelManager::downloadFailuresChanged})
        connect(&modelManager_, signal, this, &ParakeetEnginePanel::rebuild);
    rebuild();
}

QString ParakeetEnginePanel::description() { return tr("Text appears as you speak. Runs on this computer."); }

QString ParakeetEnginePanel::subtitle() {
    return tr("%1 · 25 European languages · text appears as you speak").arg(ModelRow::sizeText(model().sizeGB));
}

void ParakeetEnginePanel::setActive(bool isActive) {
    if (isActive_ == isActive) return;
    isActive_ = isActive;
    rebuild();
}

void ParakeetEnginePanel::rebuild() {
    ModelRowControls::discardLater(content_);
    const ModelInfo& m = model();
    const ModelRow::Inputs state = ModelRow::stateFrom(modelManager_, m);
    content_ = new QWidget(cardLayout_->parentWidget());
    cardLayout_->addWidget(content_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* main = new QHBoxLayout();
    main->setSpacing(8);
    column->addLayout(main);

    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    title->addWidget(new ThemeLabel(m.name, ThemeTokens::textPrimary(), ThemeTokens::systemFont(13, QFont::Medium), content_));
    const auto badge = [&](StateBadge::Kind kind, std::optional<QString> label, const char* name) {
        auto* b = new StateBadge(kind, std::move(label), content_);
        b->setObjectName(QLatin1String(name));
        title->addWidget(b);
    };
    if (isSuggested_) badge(StateBadge::Kind::suggested, suggestedLabel_, "suggestedBadge");
    if (state.isDownloaded) {
        badge(StateBadge::Kind::downloaded, std::nullopt, "downloadedBadge");
        // In use only while the engine really runs on it, not after a fall-back to Whisper.
        if (isActive_) badge(StateBadge::Kind::inUse, std::nullopt, "inUseBadge");
    }
    title->addStretch(1);
    header->addLayout(title);
    auto* sub = new ThemeLabel(subtitle(), ThemeTokens::textMuted(), ThemeTokens::fontSmall(), content_);
    sub->setObjectName(QStringLiteral("subtitle"));
    sub->setWordWrap(true);  // else its one line sets the page's least width
    header->addWidget(sub);
    main->addLayout(header, 1);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(8);
    const QString size = ModelRow::sizeText(m.sizeGB);
    auto* sizeLabel = new ThemeLabel(size, ThemeTokens::textMuted(), ThemeTokens::fontSmall(), content_);
    sizeLabel->setObjectName(QStringLiteral("sizeText"));
    controls->addWidget(sizeLabel);
    const auto add = [&](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        controls->addWidget(w);
    };
    ModelManager* manager = &modelManager_;
    const QString id = m.id;
    if (state.isDownloading) {
        add(ModelRowControls::cancelButton(m.name, [manager, id] { manager->cancelDownload(id); }, content_),
            "cancelButton");
        add(ModelRowControls::downloadingSymbol(content_), "downloadingSymbol");
    } else if (state.isDownloaded) {
        add(ModelRowControls::deleteButton(m.name, isActive_, [manager, id] { manager->deleteModel(id); }, content_),
            "deleteButton");
    } else {
        add(ModelRowControls::downloadButton(m.name, size, [manager, m] { manager->startDownload(m); }, content_),
            "downloadButton");
    }
    main->addLayout(controls);

    if (!state.isDownloading && state.failure)
        column->addWidget(new ModelRow::FailureText(state.failure->message(), content_));
    else if (state.isDownloading && state.progress)
        column->addWidget(ModelRowControls::progressBlock(m.name, *state.progress, content_));
}

}  // namespace mb
