#pragma once

#include "ui/AccessibleView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace mb {

class AppSettings;
struct OutputFormat;
class PasteboardWriting;
class StatusManager;
class WaveformView;

// The icon button that copies a text and shows a check mark for 1.5 s. Main thread only.
class CopyButton : public QAbstractButton, public AccessibleView {
    Q_OBJECT
public:
    static constexpr int checkMarkMs = 1500;
    // No pasteboard: the general one.
    explicit CopyButton(QString text, PasteboardWriting* pasteboard = nullptr, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    bool copied() const { return copied_; }
    QSize sizeHint() const override { return {24, 24}; }
    AccessibleFacts accessibleFacts() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void copy();

    QString text_;
    PasteboardWriting* pasteboard_;
    bool copied_ = false;
};

// The one-line progress of the on-device language-model load. Main thread only.
class LLMLoadingIndicator : public QWidget, public AccessibleView {
    Q_OBJECT
public:
    explicit LLMLoadingIndicator(const StatusManager& status, QWidget* parent = nullptr);
    // The fraction as a whole percentage ("42%"); none when absent, not finite or out of 0…1.
    static std::optional<QString> percentText(const std::optional<double>& progress);
    QString detailText() const;
    AccessibleFacts accessibleFacts() const override;

private:
    void refresh();
    const StatusManager& status_;
    QLabel* detail_;
    QLabel* percent_;
};

// What the capture pipeline does now: the start-up checklist, the live text, the processing
// step, the last result with its copy button, or the error with its recovery buttons. Follows
// the status and the settings; keeps no state of its own. Main thread only.
class TranscriptionCard : public QWidget {
    Q_OBJECT
public:
    enum class Content { checklist, empty, result, recording, processing, error };
    struct ErrorButtons {
        bool retry = false;
        bool reloadModels = false;
        bool openSettings = false;
        bool operator==(const ErrorButtons&) const = default;
    };
    // The controller's recovery calls; an empty one is a controller that is gone.
    struct Actions {
        std::function<void()> retryHotkeySetup;
        std::function<void()> reloadModels;
        std::function<void()> openAccessibilitySettings;
    };

    TranscriptionCard(StatusManager& status, AppSettings& settings, Actions actions, QWidget* parent = nullptr);

    static Content contentFor(const StatusManager& status);
    static ErrorButtons errorButtons(const StatusManager& status);
    // The phase title of the activity, else "Processing audio..."; spoken without the dots.
    static QString processingText(const StatusManager& status);
    static QString processingSpokenText(const StatusManager& status);
    static QString stopHint(bool toggleMode, const QString& keyName);
    static QString recordingSpokenText(const QString& liveText);
    // "Translated from <source> to <target>" with both flags, when the format translates.
    struct TranslationLine {
        QString sourceFlag;
        QString targetFlag;
        QString label;
        bool operator==(const TranslationLine&) const = default;
    };
    static std::optional<TranslationLine> translationLine(const OutputFormat& format, const QString& inputLanguage);

    Content content() const { return content_; }
    // The format the translation line asks; the shared library's active one by default.
    static std::function<OutputFormat()>& activeFormat();
    // The clipboard the copy button writes; the general one when unset.
    static PasteboardWriting*& pasteboard();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    void followLiveText();
    void addResult();
    void addRecording();
    void addError();

    StatusManager& status_;
    AppSettings& settings_;
    Actions actions_;
    QVBoxLayout* layout_;
    Content content_ = Content::empty;
    QPointer<WaveformView> waveform_;
    QPointer<QLabel> listening_;
    QPointer<QLabel> liveText_;
    QPointer<QScrollArea> liveScroll_;
    QPointer<QWidget> liveExtras_;
    bool rebuildScheduled_ = false;
};

}  // namespace mb
