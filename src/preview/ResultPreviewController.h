#pragma once

#include "core/Format.h"
#include "core/OutputFormat.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

namespace mb {

class AccessibilityAnnouncer;
class AppSettings;
class FormatLibrary;
class PasteboardWriting;

// What the user did with a previewed dictation.
enum class ResultAction { paste, copy, cancel };
QString resultActionName(ResultAction action);

// Owns the one result panel shown at a time: the Talk preview of a finished dictation (and
// later the session result window). Every way a panel ends answers its waiting caller exactly
// once. Main thread only.
class ResultPreviewController : public QObject {
    Q_OBJECT
public:
    struct Outcome {
        ResultAction action = ResultAction::cancel;
        QString text;
        Format format = Format::verbatim;
    };
    // Converts the dictation with another format (and target language); may throw. The edited
    // text, when the user changed it since it was last set, is converted instead of the
    // captured dictation.
    using Reprocess = std::function<QCoro::Task<QString>(OutputFormat format, std::optional<QString> targetLanguage,
                                                         std::optional<QString> editedText)>;
    using Presenter = std::function<QCoro::Task<Outcome>(QString text, QString contextLabel, QString rawText,
                                                         Reprocess reprocess)>;
    // What the panel's view works with.
    struct PanelServices {
        AppSettings* settings = nullptr;
        FormatLibrary* formatLibrary = nullptr;
        PasteboardWriting* pasteboard = nullptr;
        AccessibilityAnnouncer* announcer = nullptr;
    };

    static constexpr int fadeMilliseconds = 200;
    static constexpr int slidePoints = 8;

    explicit ResultPreviewController(QObject* parent = nullptr);
    ~ResultPreviewController() override;

    // Opens the Talk preview (ending whatever panel is open first) and answers when the
    // user acts. For copy the panel has already put the text on the clipboard.
    QCoro::Task<Outcome> showPreview(QString text, QString contextLabel, QString rawText, Reprocess reprocess);
    // Ends what is open without a user choice; a waiting caller gets cancel with the latest draft at once.
    void dismiss();

    // The mismatch the panel shows; set before showPreview and cleared after it.
    std::optional<LanguageMismatchDetector::DictationMismatch> languageMismatch;
    // Stands in for the panel (tests of the callers).
    Presenter presenter;
    PanelServices services;
    // Where the tray icon is (none where the tray host does not say), the pointer, the
    // screen area, whether motion is reduced, and the window that had the keyboard; tests
    // replace them.
    std::function<std::optional<QRect>()> trayIconGeometry = [] { return std::optional<QRect>(); };
    std::function<QPoint()> pointer;
    std::function<QRect(QPoint)> availableGeometry;
    std::function<bool()> reduceMotion;
    std::function<std::optional<quint32>()> frontWindow;
    std::function<void(quint32)> activateWindow;

    // The open panel; none while nothing is shown or the last one is fading out.
    QWidget* panel() const { return panel_; }
    struct Draft {
        QString text;
        Format format = Format::verbatim;
    };
    const Draft& talkDraft() const { return talkDraft_; }
    // The top-left corner of a panel of that size, under the tray icon or the pointer.
    QPoint panelOrigin(QSize size) const;

Q_SIGNALS:
    // A panel was put on screen (tests wait for it).
    void panelShown(QWidget* panel);

private:
    class Pending;
    void presentTalkPanel(QString text, QString contextLabel, QString rawText, Reprocess reprocess);
    void finish(ResultAction action, const QString& text, Format format);
    void handleWindowClose();
    // Fades the panel out and closes it, then runs `done`.
    void fadeOutAndClose(QWidget* panel, std::function<void()> done);
    void restorePreviousWindow();

    QPointer<QWidget> panel_;
    // Which panel is open (0: none); a late event of an older panel finds another number.
    quint64 openSerial_ = 0;
    quint64 lastSerial_ = 0;
    std::shared_ptr<Pending> continuation_;
    Draft talkDraft_;
    std::optional<quint32> previousWindow_;
};

}  // namespace mb
