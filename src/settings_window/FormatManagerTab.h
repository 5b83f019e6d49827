#pragma once

#include "core/OutputFormat.h"
#include "formats/FormatAssistantGenerator.h"
#include "formats/FormatAssistantSheetState.h"
#include "platform/async/AsyncClock.h"
#include "platform/async/CancellationToken.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QMessageBox;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace mb {

class AppSettings;
class BorderedTextField;
class FormatActionButton;
class FormatAssistantSheet;
class FormatLanguageButton;
class FormatLibrary;
class FormatListRow;
class FormatNewButton;
class FormatSavedMark;
class FormatSymbolCell;
class SummaryLanguageExperimentalNote;
class TextLinkButton;
class ThemeLabel;
struct LLMJobRouter;

// The settings page on which the user manages output formats: every format of the library
// listed under "Quick" and "Session", the selected one edited on the right, new formats
// made through the format assistant or empty. The tab owns the selection and the editing
// drafts; every change of a format goes through the library, which stores it. Name and
// prompt edits are written after a pause in typing; when the page goes away, what is still
// waiting is written at once. The settings window builds it anew for each visit.
// Main thread only.
class FormatManagerTab : public QWidget {
    Q_OBJECT
public:
    using RouterProvider = std::function<LLMJobRouter()>;
    using EngineProvider = FormatAssistantSheetState::EngineProvider;

    static constexpr int listWidth = 152;
    // The pause after the last keystroke before a name or prompt is written.
    static constexpr std::chrono::milliseconds saveDelay{500};
    // How long "Saved" stays after the last prompt write.
    static constexpr std::chrono::milliseconds savedFeedbackDuration{2000};

    // routerProvider may be empty: the assistant then works without a language model.
    FormatManagerTab(FormatLibrary& library, RouterProvider routerProvider, AppSettings& settings,
                     QWidget* parent = nullptr);
    ~FormatManagerTab() override;

    // Replaceable for tests: the clock of the debounced saves, the new formats' date and id.
    AsyncClock clock = AsyncClock::continuous();
    std::function<QDateTime()> now;
    std::function<QString()> newID;

    FormatLibrary& library() const { return library_; }
    AppSettings& settings() const { return settings_; }
    const QString& selectedID() const { return selectedID_; }
    // The format of the library with the selected id, or none.
    std::optional<OutputFormat> selectedFormat() const;
    const QString& nameDraft() const { return nameDraft_; }
    const QString& promptDraft() const { return promptDraft_; }
    bool nameSavePending() const { return nameSaveTask_.has_value(); }
    bool promptSavePending() const { return promptSaveTask_.has_value(); }
    bool showSavedFeedback() const { return showSavedFeedback_; }
    bool showDeleteConfirm() const { return showDeleteConfirm_; }
    bool showAssistant() const { return showAssistant_; }
    bool hintDismissed() const { return hintDismissed_; }

    // Selecting another format first writes the drafts of the one left, then loads the new one's.
    void setSelectedID(const QString& id);
    void ensureSelection();
    // Cancels both pending saves, hides "Saved" and loads the drafts from the selected format.
    void loadDrafts();
    void consumeOpenRequest();
    // "+ New…": the assistant, or an empty format when Alt is among the modifiers.
    void createNewFormat(Qt::KeyboardModifiers modifiers);
    void createEmptyFormat();
    void dismissHint();
    void duplicateFormat(const QString& id);
    void resetFormat(const OutputFormat& format);
    void deleteFormat(const OutputFormat& format);
    // The editor's Delete: asks first.
    void requestDelete(const OutputFormat& format);
    // A keystroke in the name field or the prompt editor, once the draft holds the text.
    void scheduleNameSave(const QString& formatID, const QString& name, const QString& storedName);
    void schedulePromptSave(const QString& formatID, const QString& prompt);

    static QString engineDescription(Format engine);
    // The language the editor shows for the format: translate defaults to "en"; meeting
    // has none while the notes follow the recording; other engines have none.
    static std::optional<QString> currentLanguageCode(const OutputFormat& format);

    // What the assistant sheet is built with.
    FormatAssistantGenerator assistantGenerator() const;
    EngineProvider assistantTryOutEngineProvider() const;

    // The views, for tests and the gallery; none while not shown.
    QWidget* hintRow() const { return hintRow_; }
    TextLinkButton* gotItButton() const { return gotIt_; }
    FormatNewButton* newFormatButton() const { return newButton_; }
    FormatListRow* rowFor(const QString& id) const { return rows_.value(id); }
    QList<FormatListRow*> rows(CaptureProfile profile) const;
    ThemeLabel* placeholder() const { return placeholder_; }
    QWidget* detailPane() const { return pane_; }
    BorderedTextField* nameField() const { return nameField_; }
    const QList<FormatSymbolCell*>& symbolCells() const { return symbolCells_; }
    QComboBox* enginePicker() const { return enginePicker_; }
    ThemeLabel* engineDescriptionLabel() const { return engineDescription_; }
    ThemeLabel* languageHeader() const { return languageHeader_; }
    FormatLanguageButton* languageButton() const { return languageButton_; }
    QWidget* sameLanguageWarning() const { return sameLanguageWarning_; }
    SummaryLanguageExperimentalNote* experimentalNote() const { return experimentalNote_; }
    QWidget* markerHint() const { return markerHint_; }
    QPlainTextEdit* promptEditor() const { return promptEditor_; }
    ThemeLabel* emptyPromptLine() const { return emptyPromptLine_; }
    ThemeLabel* rawLine() const { return rawLine_; }
    FormatSavedMark* savedMark() const { return savedMark_; }
    const QList<FormatActionButton*>& actionButtons() const { return actionButtons_; }
    QMessageBox* deleteConfirmation() const;
    FormatAssistantSheet* assistantSheet() const;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    class Batch;
    struct PaneKey {
        QString id;
        bool exists = false;
        bool isBuiltIn = false;
        Format engine = Format::clean;
        bool operator==(const PaneKey&) const = default;
    };

    // Redraws what the library and the state say; the drafts reach the fields only when
    // they are loaded, so typing is never overwritten.
    void sync();
    void rebuildList();
    QWidget* formatSection(const QString& title, const QList<OutputFormat>& formats, QWidget* parent);
    void rebuildDetail(const std::optional<OutputFormat>& format);
    void refreshPane(const OutputFormat& format);
    QWidget* detailPaneFor(const OutputFormat& format);
    QWidget* formatEditor(const OutputFormat& format, QWidget* parent);
    QWidget* nameSection(const OutputFormat& format, QWidget* parent);
    QWidget* symbolSection(const OutputFormat& format, QWidget* parent);
    QWidget* engineSection(const OutputFormat& format, QWidget* parent);
    QWidget* languageSection(const OutputFormat& format, QWidget* parent);
    QWidget* promptSection(const OutputFormat& format, QWidget* parent);
    QWidget* actionBar(const OutputFormat& format, QWidget* parent);
    void fillLanguageMenu(const OutputFormat& format);
    void pushDraftsToFields();
    void setShowSavedFeedback(bool shown);
    void openAssistant();
    void makeAssistantSheet();
    void flushDrafts();
    void cancelPendingSaves();
    void promptEdited();

    QCoro::Task<void> runNameSave(QString formatID, QString name, CancellationToken token);
    QCoro::Task<void> runPromptSave(QString formatID, QString prompt, CancellationToken token);
    QCoro::Task<void> expireSavedFeedback(AsyncClock::time_point due, CancellationToken token);

    FormatLibrary& library_;
    RouterProvider routerProvider_;
    AppSettings& settings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QString selectedID_;
    QString nameDraft_;
    QString promptDraft_;
    std::optional<CancellationToken> promptSaveTask_;
    std::optional<CancellationToken> nameSaveTask_;
    bool showSavedFeedback_ = false;
    AsyncClock::time_point lastPromptWrite_{};
    bool showDeleteConfirm_ = false;
    bool showAssistant_ = false;
    bool hintDismissed_ = true;

    bool loadingFields_ = false;
    int batchDepth_ = 0;
    QList<QString> listedIDs_;
    std::optional<PaneKey> paneKey_;

    QWidget* hintRow_ = nullptr;
    QWidget* hintLine_ = nullptr;
    TextLinkButton* gotIt_ = nullptr;
    QScrollArea* listScroll_ = nullptr;
    QWidget* listContent_ = nullptr;
    QHash<QString, FormatListRow*> rows_;
    FormatNewButton* newButton_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    ThemeLabel* placeholder_ = nullptr;
    QWidget* pane_ = nullptr;
    BorderedTextField* nameField_ = nullptr;
    QList<FormatSymbolCell*> symbolCells_;
    QComboBox* enginePicker_ = nullptr;
    ThemeLabel* engineDescription_ = nullptr;
    ThemeLabel* languageHeader_ = nullptr;
    FormatLanguageButton* languageButton_ = nullptr;
    QWidget* sameLanguageWarning_ = nullptr;
    SummaryLanguageExperimentalNote* experimentalNote_ = nullptr;
    QWidget* markerHint_ = nullptr;
    QPlainTextEdit* promptEditor_ = nullptr;
    ThemeLabel* emptyPromptLine_ = nullptr;
    ThemeLabel* rawLine_ = nullptr;
    FormatSavedMark* savedMark_ = nullptr;
    QList<FormatActionButton*> actionButtons_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<FormatAssistantSheet> assistantSheet_;
};

}  // namespace mb
