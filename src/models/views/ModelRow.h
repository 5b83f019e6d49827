#pragma once

#include "models/ModelDownloadFailure.h"
#include "models/ModelInfo.h"

#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace mb {

class ModelManager;

// One catalogue model in a list: name, description, badges, download size and the buttons
// its state allows, with the progress of a running download or the failure of the last
// one. It decides nothing about models: every fact comes in with its inputs and every
// action leaves through a closure; its owner hands it new inputs on every change.
// Main thread only.
class ModelRow : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        ModelInfo model;
        bool isActive = false;
        bool isDownloaded = false;
        bool isDownloading = false;
        std::optional<QString> progress;
        std::optional<ModelDownloadFailure> failure;
        bool isIncomplete = false;
        std::function<void()> onSelect;
        std::function<void()> onDownload;
        std::function<void()> onDelete;
        std::function<void()> onCancel;  // empty: the row offers no Cancel
        bool isEnglishOnly = false;
        bool isSuggested = false;
        bool showsUseButton = false;
    };

    // The download line of one model as the manager holds it (downloading, downloaded,
    // incomplete, progress text, last failure); the caller adds flags and actions.
    static Inputs stateFrom(const ModelManager& manager, const ModelInfo& model);
    // Download, delete and cancel through the manager, for the inputs' model.
    static void bindManagerActions(Inputs& inputs, ModelManager& manager);

    // The failure line under a row: a warning symbol and the wrapped message.
    class FailureText : public QWidget {
    public:
        explicit FailureText(const QString& message, QWidget* parent = nullptr);
    };

    explicit ModelRow(Inputs inputs, QWidget* parent = nullptr);

    // Rebuilds the row from new inputs. The old controls go once the current event has
    // been handled, so an action may hand the row its next inputs.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return inputs_; }

    QString subtitle() const { return subtitle(inputs_.model, inputs_.isEnglishOnly); }
    QString sizeText() const { return sizeText(inputs_.model.sizeGB); }

    static QString subtitle(const ModelInfo& model, bool isEnglishOnly);
    // Below 1 GB whole megabytes (truncated), else gigabytes with one digit in the locale.
    static QString sizeText(double sizeGB);
    // The first "<digits>%" of the text over 100, unclamped; none without one.
    static std::optional<double> progressFraction(const QString& progressText);
    // Whether the whole row is tinted as the model in use.
    bool isTinted() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    QWidget* buildControls(QWidget* parent);

    Inputs inputs_;
    QVBoxLayout* layout_;
    QWidget* content_ = nullptr;
};

}  // namespace mb
