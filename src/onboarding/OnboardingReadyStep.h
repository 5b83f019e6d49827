#pragma once

#include "core/OnboardingError.h"
#include "models/ModelInfo.h"
#include "ui/AccessibleView.h"
#include "ui/OnboardingErrorBanner.h"
#include "ui/ThemeLabel.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace mb {

class AppSettings;
class ModelManager;
class OnboardingButton;
class OnboardingControllerStart;
class StatusManager;

// What the Ready step shows: a start failure, the download, the stopped download, the
// preparation, or the try-out.
struct OnboardingPhase {
    enum class Case { error, downloading, cancelled, compiling, ready };
    Case kind = Case::downloading;
    QString text;  // the error's text
    bool operator==(const OnboardingPhase&) const = default;
};

// The last onboarding screen: picks the speech model for this computer and language,
// downloads it (stop, resume, skip, errors with retry), asks for the application start
// as soon as the model is on disk, shows the preparation and then a try-out field.
// Main thread only.
class OnboardingReadyStep : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    // What the step asks of the machine; tests replace each part.
    struct Environment {
        std::function<quint64()> physicalMemory;  // bytes
        std::function<bool()> canPostKeys;        // synthetic keys reach the focused window
        static Environment system();
    };

    OnboardingReadyStep(AppSettings& settings, ModelManager& modelManager, StatusManager& status,
                        std::shared_ptr<OnboardingControllerStart> controllerStart, std::function<void()> onComplete,
                        QWidget* parent = nullptr, Environment environment = Environment::system());

    // ---- Derived, recomputed on every read -------------------------------------------
    ModelInfo suggestedModel() const;
    bool isParakeetLanguage() const;
    bool modelOnDisk() const;
    bool modelDownloading() const;
    std::optional<OnboardingError> downloadError() const;
    OnboardingPhase phase() const;
    // The status is exactly ready, or the download was skipped.
    bool finishConditionHolds() const;

    // ---- Operations --------------------------------------------------------------------
    // Once per showing (again after Cancel): pins or releases the engine, makes a Whisper
    // suggestion the active model and starts its download unless it is there or running.
    void startAutoDownloadIfNeeded();
    // Once per showing (again after Try Again), and only with the model on disk.
    void startControllerIfModelReady();
    // The reactions to coming on screen; run by the first show.
    void appear();

    // ---- Button actions ----------------------------------------------------------------
    void cancelDownload();
    void resumeDownload();
    void skipDownload();
    void retryDownload();
    void tryAgain();
    void getStarted();

    // ---- Try-out texts -----------------------------------------------------------------
    static QString hotkeyHint(const QString& keyName, bool toggleMode);
    QString deliveryHint() const;
    // The table's sentence for exactly this code, or the fallback.
    static QString sampleSentence(const QString& code);
    // "Try saying: " and the sentence in straight quotes.
    static QString sampleLine(const QString& code);
    QString downloadedModelLine() const;
    // Loading line of the model's engine.
    QString loadingHeading() const;

    // ---- State and pieces, for tests and renders ---------------------------------------
    const QString& testResult() const { return testResult_; }
    bool autoDownloadStarted() const { return autoDownloadStarted_; }
    bool controllerStarted() const { return controllerStarted_; }
    bool didCancelDownload() const { return didCancelDownload_; }
    bool didSkipDownload() const { return didSkipDownload_; }
    OnboardingPhase shownPhase() const { return shownPhase_; }
    OnboardingButton* getStartedButton() const { return getStarted_; }
    ThemeLabel* waitingCaption() const { return waiting_; }
    OnboardingErrorBanner* errorBanner() const { return banner_; }
    QWidget* progressBar() const { return progressBar_; }
    ThemeLabel* progressText() const { return progressText_; }
    ThemeLabel* etaText() const { return etaText_; }
    QPlainTextEdit* tryOutField() const { return field_; }
    // The texts of the try-out panel as shown (hint, delivery, sample; empty when hidden).
    QStringList tryOutTexts() const;
    // The phase content's buttons by label ("Cancel Download", "Resume Download", …).
    OnboardingButton* button(const QString& label) const;

    AccessibleFacts accessibleFacts() const override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refresh();
    void buildPhase(const OnboardingPhase& phase);
    void refreshDownloadBox();
    void refreshTryPanel();
    void refreshFinishArea();
    QWidget* buildTryPanel();
    QWidget* buildDownloadBox(QWidget* parent);
    void setPanelActive(bool active);

    AppSettings& settings_;
    ModelManager& modelManager_;
    StatusManager& status_;
    std::shared_ptr<OnboardingControllerStart> controllerStart_;
    std::function<void()> onComplete_;
    Environment env_;

    bool autoDownloadStarted_ = false;
    bool controllerStarted_ = false;
    QString testResult_;
    bool didCancelDownload_ = false;
    bool didSkipDownload_ = false;
    bool appeared_ = false;
    bool lastOnDisk_ = false;
    bool reduceMotion_;

    OnboardingPhase shownPhase_;
    bool built_ = false;
    QVBoxLayout* phaseSlot_ = nullptr;
    QPointer<QWidget> phaseContent_;
    // Pieces of the download box, present in the downloading phase.
    QPointer<QWidget> progressBar_;
    QPointer<ThemeLabel> progressText_;
    QPointer<ThemeLabel> etaText_;
    QPointer<QWidget> progressRow_;
    QPointer<OnboardingErrorBanner> banner_;
    QPointer<QVBoxLayout> bannerSlot_;
    QPointer<OnboardingButton> cancel_;
    QPointer<OnboardingButton> skip_;
    std::optional<OnboardingError> shownError_;
    // The try-out panel lives across the compiling and ready phases.
    QWidget* tryPanel_ = nullptr;
    bool panelActive_ = false;
    ThemeLabel* hotkeyHint_ = nullptr;
    ThemeLabel* deliveryHint_ = nullptr;
    ThemeLabel* sample_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QWidget* preparingOverlay_ = nullptr;
    ThemeLabel* placeholder_ = nullptr;
    OnboardingButton* getStarted_ = nullptr;
    ThemeLabel* waiting_ = nullptr;
};

}  // namespace mb
