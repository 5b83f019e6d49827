#pragma once

#include "core/AppStatus.h"
#include "ui/AccessibleView.h"

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace mb {

class StatusManager;

// How far the start-up has come, as three rows (models downloaded, speech model compiled,
// language model loaded), each complete, in progress or pending, with the running time of
// the compilation. Follows the status; keeps no state of its own. Main thread only.
class LaunchChecklist : public QWidget {
    Q_OBJECT
public:
    enum class StepState { complete, inProgress, pending };

    // One row as drawn.
    struct Row {
        QString title;
        StepState state;
        std::optional<QString> elapsed;  // the running time, shown only while in progress
        bool operator==(const Row&) const = default;
    };

    explicit LaunchChecklist(const StatusManager& status, QWidget* parent = nullptr);

    // A phase-bound row: complete before the current phase, in progress at it, pending after.
    static StepState stepState(LaunchPhase row, LaunchPhase current);
    // The language-model row waits for the model to start loading or the start-up to end.
    static StepState languageModelState(LaunchPhase current, bool llmLoading);
    // Whole seconds as m:ss (75.9 gives 1:15).
    static QString elapsedText(double seconds);
    // "Complete", "In progress", "Pending": what assistive technology reads as the value.
    static QString stateText(StepState state);

    // The rows for a status at this moment.
    static QList<Row> rows(LaunchPhase phase, std::optional<double> launchElapsed, bool llmLoading);
    QList<Row> rows() const;

private:
    void rebuild();

    const StatusManager& status_;
    QVBoxLayout* layout_;
    QList<Row> shown_;
};

}  // namespace mb
