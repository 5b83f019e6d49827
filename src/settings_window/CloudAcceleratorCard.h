#pragma once

#include "core/CloudAccelerator.h"
#include "llm/accelerators/CloudAcceleratorDetection.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace mb {

class AppSettings;

// The card on which the user picks where session notes are written: on this computer, or
// by a signed-in Codex or Claude Code after ticking consent, optionally for dictation too.
// It finds the tools itself (off the main thread) and writes only the four accelerator
// settings, only on user action. Main thread only.
class CloudAcceleratorCard : public QWidget {
    Q_OBJECT
public:
    // Probes both tools; blocks, so it runs on the background pool.
    using Detect = std::function<CloudAcceleratorDetection()>;
    // The notice of a tool stood down for the run, by provider name.
    using StandDownLookup = std::function<std::optional<QString>(const QString& providerName)>;

    explicit CloudAcceleratorCard(AppSettings& settings, Detect detect = {}, StandDownLookup standDown = {},
                                  QWidget* parent = nullptr);

    // Probes both tools and applies the result; one that ends after the card is gone changes nothing.
    QCoro::Task<void> refresh();
    void syncFromSettings();
    void selectThisMac();
    void selectProvider(CloudAccelerator tool);
    void consentChanged(CloudAccelerator tool, bool given);
    void dictationChanged(bool on);

    const std::optional<CloudAcceleratorDetection>& detection() const { return detection_; }
    const std::optional<CloudAccelerator>& selection() const { return selection_; }
    bool hasConsent() const { return hasConsent_; }
    bool usesForDictation() const { return usesForDictation_; }

Q_SIGNALS:
    // After a refresh has been applied.
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    QWidget* makeRow(const QString& symbol, const QString& title, const QString& subtitle, bool chosen,
                     std::function<void()> action, QWidget* details);
    QWidget* makeDetails(CloudAccelerator tool);
    QWidget* makeUnusableNote();

    AppSettings& settings_;
    Detect detect_;
    StandDownLookup standDown_;
    QVBoxLayout* column_ = nullptr;
    bool refreshStarted_ = false;

    std::optional<CloudAcceleratorDetection> detection_;
    std::optional<CloudAccelerator> selection_;
    bool hasConsent_ = false;
    bool usesForDictation_ = false;
};

}  // namespace mb
