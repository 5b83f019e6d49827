#pragma once

#include "core/OutputFormat.h"
#include "history/Recording.h"
#include "ui/ElidingComboBox.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace mb {

class ActivitySpinner;
class FormatLibrary;
struct ReprocessService;

// Where a conversion started from this panel stands.
struct ReprocessPhase {
    enum class Case { idle, processing, failed };
    Case kind = Case::idle;
    QString message;  // with failed

    static ReprocessPhase idle() { return {}; }
    static ReprocessPhase processing() { return {Case::processing, {}}; }
    static ReprocessPhase failed(QString message) { return {Case::failed, std::move(message)}; }
    friend bool operator==(const ReprocessPhase&, const ReprocessPhase&) = default;
};

// "Convert to…": a picker of every format and Apply, which re-runs the chosen format on the
// shown recording through the reprocessing service and reports the outcome under the
// picker. Main thread only.
class RecordingFormatConversionPanel : public QWidget {
    Q_OBJECT
public:
    struct Host {
        std::function<Recording()> recording;
        // Commits edited speaker names before a conversion.
        std::function<void()> commitSpeakerNames;
        // A success: the converted recording (names kept by the host).
        std::function<void(const Recording&)> converted;
    };

    RecordingFormatConversionPanel(Host host, const ReprocessService* service, QWidget* parent = nullptr);

    // The format the picker starts at for a recording.
    static QString initialFormatID(const Recording& recording, const QList<OutputFormat>& formats,
                                   const QString& activeFormatID);
    // The Apply button's hint for the selected format.
    static QString applyHint(const std::optional<OutputFormat>& selected, Format appliedFormat);

    const QString& selectedFormatID() const { return selectedFormatID_; }
    void setSelectedFormatID(const QString& id);
    const ReprocessPhase& reprocessState() const { return state_; }
    std::optional<OutputFormat> selectedFormat() const;
    // Starts the conversion; nothing when no format has the selected id.
    void apply();

    QComboBox* picker() const { return picker_; }
    QPushButton* applyButton() const { return apply_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* unknownFormatLabel() const { return unknown_; }

Q_SIGNALS:
    void stateChanged();

private:
    void setState(ReprocessPhase state);
    void rebuildPicker();
    void updateLook();

    Host host_;
    const ReprocessService* service_;
    QString selectedFormatID_;
    ReprocessPhase state_;
    ElidingComboBox* picker_ = nullptr;
    QPushButton* apply_ = nullptr;
    ActivitySpinner* spinner_ = nullptr;
    QLabel* unknown_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace mb
