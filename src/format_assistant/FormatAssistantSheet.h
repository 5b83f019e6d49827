#pragma once

#include "formats/FormatAssistantGenerator.h"
#include "formats/FormatAssistantSheetState.h"
#include "ui/ThemeLabel.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QStackedWidget;

namespace mb {

class CompactButton;
class CustomToggle;
class FormatAssistantAudienceStep;
class FormatAssistantExampleStep;
class FormatAssistantLengthStep;
class FormatAssistantNamingStep;
class FormatAssistantPurposeStep;
class FormatAssistantShapeStep;
class FormatLibrary;
class PrimaryButton;
class SecondaryButton;


// The window-modal sheet that builds a new format in six steps with a live prompt
// preview, a test run and "Save format". A new sheet per opening; the caller closes it
// from onSaved and onCancel. Main thread only.
class FormatAssistantSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520;
    static constexpr int sheetHeight = 560;

    FormatAssistantSheet(FormatLibrary& library, FormatAssistantGenerator generator,
                         FormatAssistantSheetState::EngineProvider tryOutEngineProvider,
                         std::function<void(const OutputFormat&)> onSaved, std::function<void()> onCancel,
                         QWidget* parent = nullptr);
    ~FormatAssistantSheet() override;

    FormatAssistantSheetState& state() { return *state_; }

    // For tests and the gallery.
    FormatAssistantPurposeStep* purposeStep() const { return purpose_; }
    FormatAssistantAudienceStep* audienceStep() const { return audience_; }
    FormatAssistantShapeStep* shapeStep() const { return shape_; }
    FormatAssistantLengthStep* lengthStep() const { return length_; }
    FormatAssistantExampleStep* exampleStep() const { return example_; }
    FormatAssistantNamingStep* namingStep() const { return naming_; }
    SecondaryButton* cancelButton() const { return cancel_; }
    SecondaryButton* backButton() const { return back_; }
    PrimaryButton* nextButton() const { return next_; }
    PrimaryButton* saveButton() const { return save_; }
    SecondaryButton* tryButton() const { return try_; }
    CompactButton* cancelRunButton() const { return cancelRun_; }
    CompactButton* cancelRefineButton() const { return cancelRefine_; }
    CustomToggle* customizeToggle() const { return customize_; }
    QPlainTextEdit* promptEditor() const { return editor_; }
    QLabel* promptText() const { return promptText_; }
    QLabel* badgeText() const { return badge_; }
    QLabel* stepCounter() const { return counter_; }
    QLabel* stepTitleLabel() const { return stepTitle_; }
    QLabel* tryOutputLabel() const { return tryOutput_; }
    QWidget* tryOutputBox() const { return tryOutputBox_; }
    QProgressBar* refiningIndicator() const { return refiningIndicator_; }
    QProgressBar* tryingIndicator() const { return tryingIndicator_; }

    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void sync();

    FormatAssistantSheetState* state_;
    bool shown_ = false;
    ThemeLabel* stepTitle_ = nullptr;
    ThemeLabel* counter_ = nullptr;
    QList<QWidget*> steps_;
    FormatAssistantPurposeStep* purpose_ = nullptr;
    FormatAssistantAudienceStep* audience_ = nullptr;
    FormatAssistantShapeStep* shape_ = nullptr;
    FormatAssistantLengthStep* length_ = nullptr;
    FormatAssistantExampleStep* example_ = nullptr;
    FormatAssistantNamingStep* naming_ = nullptr;
    QProgressBar* refiningIndicator_ = nullptr;
    QLabel* badge_ = nullptr;
    CompactButton* cancelRefine_ = nullptr;
    CustomToggle* customize_ = nullptr;
    QStackedWidget* promptStack_ = nullptr;
    QLabel* promptText_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    SecondaryButton* try_ = nullptr;
    QProgressBar* tryingIndicator_ = nullptr;
    CompactButton* cancelRun_ = nullptr;
    QWidget* tryOutputBox_ = nullptr;
    ThemeLabel* tryOutput_ = nullptr;
    SecondaryButton* cancel_ = nullptr;
    SecondaryButton* back_ = nullptr;
    PrimaryButton* next_ = nullptr;
    PrimaryButton* save_ = nullptr;
};

}  // namespace mb
