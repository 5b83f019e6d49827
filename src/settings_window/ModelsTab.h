#pragma once

#include "core/STTEngineType.h"
#include "dictation/DetachedTask.h"
#include "models/ModelInfo.h"
#include "models/StarterModelRecommendation.h"
#include "models/views/ModelRow.h"
#include "platform/async/AsyncClock.h"
#include "settings_window/CloudAcceleratorCard.h"

#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QMenu;
class QVBoxLayout;

namespace mb {

class AppSettings;
class CustomToggle;
class ModelManager;
class ModelsDiskUsageFooter;
class SessionNotesSection;

// What the Speech & Text page may be given instead of the machine's own.
struct ModelsTabOptions {
    quint64 installedMemory = 0;          // bytes; 0 reads the machine's
    std::optional<AsyncClock> clock;      // the toast's; the continuous clock when none
    CloudAcceleratorCard::Detect detect;  // the run-location card's probe
};

// The Speech & Text page: the setup suggested for this computer and whether the current one
// matches it, the spoken language, in manual setup the speech engine with its models and
// the language-model chooser, the session-notes section and the disk-usage footer; once,
// the offer to delete retired models. It writes settings and calls the model manager; the
// engine side follows the settings. Main thread only.
class ModelsTab : public QWidget {
    Q_OBJECT
public:
    using Options = ModelsTabOptions;

    static constexpr int toastSeconds = 3;
    static constexpr QLatin1String speechSetupManualKey{"speechSetupManual"};

    ModelsTab(AppSettings& settings, ModelManager& modelManager, Options options = {}, QWidget* parent = nullptr);
    ~ModelsTab() override;

    // ---- The rules, pure over their inputs --------------------------------------------

    static bool setupMatchesSuggestion(const StarterModels& suggestion, STTEngineType effectiveEngine,
                                       const QString& activeLLMModel, const QString& activeWhisperModel);
    static QString setupModeLabel(bool manual);
    // The catalogue name of the language model, else the id itself.
    static QString activeLanguageModelName(const QString& activeLLMModel);
    // The card's explanation for a language, engine, memory (bytes) and model name.
    static QString explanation(const QString& inputLanguage, STTEngineType effectiveEngine, quint64 installedMemory,
                               const QString& languageModelName);
    static QString summaryLine(const AppSettings& settings);
    static QString engineCaption(STTEngineType effectiveEngine);
    // The inputs of one Whisper row, without its actions.
    static ModelRow::Inputs whisperRowState(const ModelManager& manager, const AppSettings& settings,
                                            const ModelInfo& model, const StarterModels& suggestion);
    // The retired ids to offer, when the flags say the user was not yet asked about them.
    static bool shouldPromptForRetiredModels(const QStringList& found, bool promptedV2, bool promptedV3);

    // ---- State and actions ------------------------------------------------------------

    bool manualSetup() const;
    void setManualSetup(bool manual);
    void setEngine(STTEngineType engine);
    void selectWhisperModel(const QString& modelID);
    void showToast(const QString& message);
    const std::optional<QString>& toastMessage() const { return toastMessage_; }
    void checkForDeprecatedModels();
    QMessageBox* retiredModelPrompt() const { return prompt_; }
    const QStringList& deprecatedModelsToClean() const { return deprecatedModelsToClean_; }
    // The language menu as it would open now.
    QMenu* buildLanguageMenu();
    StarterModels suggestion() const;
    quint64 installedMemory() const { return installedMemory_; }

    // The parts, for tests and the page's own layout.
    QWidget* suggestedSetupCard() const { return card_; }
    QWidget* languageSection() const { return language_; }
    QWidget* manualSetupSection() const { return manual_; }
    SessionNotesSection* sessionNotesSection() const { return sessionNotes_; }
    ModelsDiskUsageFooter* footer() const { return footer_; }

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void scheduleRefresh();
    void refresh();
    void rebuildToast();
    QWidget* buildCard(QWidget* parent);
    QWidget* buildLanguageSection(QWidget* parent);
    QWidget* buildManualSection(QWidget* parent);
    QWidget* buildSpeechEngineSection(QWidget* parent);
    QWidget* buildWhisperList(QWidget* parent);
    void openLanguageMenu();
    void deleteRetiredModels();

    AppSettings& settings_;
    ModelManager& modelManager_;
    quint64 installedMemory_;
    AsyncClock clock_;
    bool showAdvancedWhisper_ = false;
    std::optional<QString> toastMessage_;
    std::optional<DetachedTask> toastDismissTask_;
    QStringList deprecatedModelsToClean_;
    QPointer<QMessageBox> prompt_;
    bool refreshScheduled_ = false;

    QVBoxLayout* column_ = nullptr;
    QWidget* toast_ = nullptr;
    QWidget* card_ = nullptr;
    QWidget* language_ = nullptr;
    QWidget* manual_ = nullptr;
    QVBoxLayout* languageHolder_ = nullptr;
    QVBoxLayout* cardHolder_ = nullptr;
    QVBoxLayout* manualHolder_ = nullptr;
    QVBoxLayout* toastHolder_ = nullptr;
    SessionNotesSection* sessionNotes_ = nullptr;
    ModelsDiskUsageFooter* footer_ = nullptr;
};

}  // namespace mb
