#pragma once

#include "models/ModelInfo.h"
#include "settings/MemoryRecommendation.h"
#include "ui/AccessibleView.h"

#include <QWidget>

#include <optional>

namespace mb {

class AppSettings;
class StatusManager;

// The menu's warning that the language model is too heavy for this computer's memory, with
// a switch to the lightest general-purpose model, a dismissal for now and one for good.
// Main thread only.
class MemoryRecommendationRow : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    static constexpr QLatin1String permanentlyDismissedKey{"memoryBannerPermanentlyDismissed"};

    MemoryRecommendationRow(MemoryRecommendation recommendation, AppSettings& settings, StatusManager& status,
                            QWidget* parent = nullptr);

    // The lightest general-purpose model when it is lighter than the current one (or the
    // current one is not in the catalogue); none otherwise.
    static std::optional<ModelInfo> lighterModel(const QString& currentModelID,
                                                 const QList<ModelInfo>& generalModels = ModelInfo::generalLLMModels());
    // Whether it switched.
    bool switchToLighterModel();
    void dismiss();
    void dismissPermanently();

    const MemoryRecommendation& recommendation() const { return recommendation_; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MemoryRecommendation recommendation_;
    AppSettings& settings_;
    StatusManager& status_;
};

}  // namespace mb
