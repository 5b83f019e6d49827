#pragma once

#include "models/ModelInfo.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace mb {

class ModelManager;

// The card of the fast speech engine: what it does, whether its one model is on disk,
// downloading or failed, and the one action that fits (download, cancel or delete). It
// follows the manager and calls it for every action. Main thread only.
class ParakeetEnginePanel : public QWidget {
    Q_OBJECT
public:
    ParakeetEnginePanel(ModelManager& modelManager, bool isActive, bool isSuggested,
                        std::optional<QString> suggestedLabel = std::nullopt, QWidget* parent = nullptr);

    static const ModelInfo& model() { return ModelInfo::parakeetModels().front(); }
    static QString description();
    static QString subtitle();
    bool isActive() const { return isActive_; }
    void setActive(bool isActive);

private:
    void rebuild();

    ModelManager& modelManager_;
    bool isActive_;
    bool isSuggested_;
    std::optional<QString> suggestedLabel_;
    QVBoxLayout* cardLayout_;
    QWidget* content_ = nullptr;
};

}  // namespace mb
