#pragma once

#include "core/Format.h"
#include "core/OutputFormat.h"
#include "preview/ResultPreviewController.h"
#include "speech/LanguageMismatchDetector.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace mb {

// The content of the Talk preview panel: the dictation in an editor, a format (and target
// language) to convert it to, and Paste, Copy and Cancel. It reports every change of the
// draft and, per button press, the user's choice; delivery and closing are the host's.
// Main thread only.
class ResultPreviewView : public QWidget {
    Q_OBJECT
public:
    using Services = ResultPreviewController::PanelServices;
    using DraftChange = std::function<void(const QString& text, Format format)>;
    using Action = std::function<void(ResultAction action, const QString& text, Format format)>;

    ResultPreviewView(QString text, QString contextLabel, QString rawText, ResultPreviewController::Reprocess reprocess,
                      std::optional<LanguageMismatchDetector::DictationMismatch> languageMismatch,
                      DraftChange onDraftChange, Action onAction, Services services, QWidget* parent = nullptr);

    // The formats the picker offers: every one but session formats, in library order.
    static QList<OutputFormat> convertibleFormats(const QList<OutputFormat>& formats);
    // The first target language: the last-convert format's override when it translates, else "en".
    static QString initialLanguageCode(const QString& lastConvertFormatID, const QList<OutputFormat>& formats);

    QString text() const;
    Format appliedFormat() const { return appliedFormat_; }
    const QString& selectedFormatID() const { return selectedFormatID_; }
    const QString& selectedLanguageCode() const { return selectedLanguageCode_; }
    bool isConverting() const { return isConverting_; }
    const std::optional<QString>& convertError() const { return convertError_; }

    // The user's picks, as the pickers make them.
    void selectFormat(const QString& id);
    void selectLanguage(const QString& code);
    // The Apply button.
    void applyConversion();

    QPlainTextEdit* editor() const { return editor_; }
    QComboBox* formatPicker() const { return formatPicker_; }
    QComboBox* languagePicker() const { return languagePicker_; }
    QPushButton* applyButton() const { return applyButton_; }
    QWidget* pasteButton() const { return pasteButton_; }
    QWidget* copyButton() const { return copyButton_; }
    QWidget* cancelButton() const { return cancelButton_; }
    QWidget* convertSection() const { return convertSection_; }
    QWidget* mismatchBanner() const { return mismatchBanner_; }
    QLabel* errorLine() const { return errorLine_; }
    QLabel* contextCaption() const { return contextCaption_; }

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void validateSelectedFormat();
    void syncTargetLanguage();
    void rememberTargetLanguage();
    void refreshConvertRow();
    void setText(const QString& text);
    void setConverting(bool converting);
    void setConvertError(std::optional<QString> error);
    void sendAction(ResultAction action);
    void copyToPasteboard();
    bool selectedFormatTranslates() const;
    std::optional<OutputFormat> selectedFormat() const;

    QString rawText_;
    ResultPreviewController::Reprocess reprocess_;
    DraftChange onDraftChange_;
    Action onAction_;
    Services services_;

    QString selectedFormatID_;
    QString selectedLanguageCode_;
    Format appliedFormat_ = Format::verbatim;
    bool isConverting_ = false;
    std::optional<QString> convertError_;
    bool validated_ = false;
    bool settingText_ = false;
    bool fillingPickers_ = false;
    // The user typed since the view last set the text: Apply converts what is shown.
    bool editedSinceSet_ = false;

    QLabel* contextCaption_ = nullptr;
    QWidget* mismatchBanner_ = nullptr;
    QPlainTextEdit* editor_ = nullptr;
    QWidget* convertSection_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QComboBox* languagePicker_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QWidget* cancelButton_ = nullptr;
    QWidget* copyButton_ = nullptr;
    QWidget* pasteButton_ = nullptr;
};

}  // namespace mb
