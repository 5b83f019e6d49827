#pragma once

#include "settings_window/CloudAcceleratorCard.h"

#include <QWidget>

class QVBoxLayout;

namespace mb {

class AppSettings;
class CustomToggle;
class ModelManager;

// "Session Notes": whether sessions are split into speakers, with the diarization model's
// download state and switch, then who writes the summaries (the run-location card). It
// follows the manager; the switch writes "diarizationEnabled" and nothing else.
// Main thread only.
class SessionNotesSection : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumSpeakers = 8;

    SessionNotesSection(AppSettings& settings, ModelManager& modelManager, CloudAcceleratorCard::Detect detect = {},
                        QWidget* parent = nullptr);

    // The diarization model's size in whole megabytes (truncated).
    static int megabytes();
    static QString description();
    static QString downloadLabel();
    // Which control the row shows now: "progress", "spinner", "badge" or "download".
    QString statusControl() const;
    CustomToggle* diarizationSwitch() const { return switch_; }
    CloudAcceleratorCard* acceleratorCard() const { return card_; }

private:
    void rebuildRow();

    AppSettings& settings_;
    ModelManager& modelManager_;
    QVBoxLayout* rowHolder_;
    QWidget* row_ = nullptr;
    CustomToggle* switch_ = nullptr;
    CloudAcceleratorCard* card_;
};

}  // namespace mb
