#pragma once

#include "core/Format.h"
#include "core/MeetingSummary.h"
#include "core/OutputFormat.h"
#include "platform/windows/PanelStacking.h"
#include "speech/LanguageMismatchDetector.h"

#include <QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

class QWindow;

namespace mb {

class AccessibilityAnnouncer;
class AppSettings;
class FormatLibrary;
class PasteboardWriting;

// What the user did with a previewed dictation.
enum class ResultAction { paste, copy, cancel };
QString resultActionName(ResultAction action);

// What the user chose in the session result window.
enum class MeetingResultAction { createEmail, copyAll, saveOnly, cancel };
QString meetingResultActionName(MeetingResultAction action);

struct MeetingResultOutcome {
    MeetingResultAction action = MeetingResultAction::cancel;
    QStringList attendees;
    friend bool operator==(const MeetingResultOutcome&, const MeetingResultOutcome&) = default;
};

// The session window's answer: the choice, the notes the view held and their format.
struct SessionResultApply {
    MeetingResultOutcome outcome;
    MeetingSummary summary;
    Format format = Format::meeting;
};

// The link through which the session window's view hands over its attendees when the
// window is dismissed without a choice; the view installs `keep` while its notes show.
// Main thread only.
class SessionWindowInput {
public:
    std::function<QString()> keep;
};

// How the open panel stands to the Settings window: floating above everything, stepped
// behind while Settings is on its way, or ordered directly behind the window taken for it.
struct ResultPanelSettingsOrder {
    enum class Phase { behindSettings, floating, awaitingSettings };
    // Which panel it belongs to (the controller's number for it).
    quint64 panel = 0;
    Phase phase = Phase::floating;
    // behindSettings: the window the panel stands behind.
    QPointer<QWindow> settings;
};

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
        // For paste: whether the window dictated into had the keyboard again in time. Where
        // it had not, keys would land elsewhere: the text is only put on the clipboard.
        bool pasteTargetReady = true;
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
    // How long Paste waits for the window dictated into to have the keyboard again.
    static constexpr std::chrono::milliseconds pasteTargetWait{1000};

    explicit ResultPreviewController(QObject* parent = nullptr);
    ~ResultPreviewController() override;

    // Opens the Talk preview (ending whatever panel is open first) and answers when the
    // user acts. For copy the panel has already put the text on the clipboard.
    QCoro::Task<Outcome> showPreview(QString text, QString contextLabel, QString rawText, Reprocess reprocess);
    // Ends what is open without a user choice; a waiting caller is answered at once: cancel
    // with the latest draft, or for the session window its dismissal answer.
    void dismiss();

    // The session window's answer to its view's action.
    using SessionAction = std::function<void(MeetingResultAction action, const QString& attendeesText,
                                             const MeetingSummary& summary, Format format)>;
    // Builds the session result view, bound to what the session side knows of the stopped
    // session, with its link for the attendees and its action callback.
    using SessionContentFactory =
        std::function<QWidget*(std::shared_ptr<SessionWindowInput> windowInput, SessionAction onAction)>;
    // Opens the session result window (ending whatever panel is open first) and answers when
    // the window ends.
    QCoro::Task<SessionResultApply> showSessionResultPreview(SessionContentFactory makeContent);
    // Names split at commas, semicolons and line feeds, trimmed, empty ones dropped, in order.
    static QStringList parseAttendees(const QString& text);
    static constexpr int sessionFadeMilliseconds = 250;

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
    // Until the window has the keyboard, at most pasteTargetWait; whether it has it.
    std::function<QCoro::Task<bool>(quint32)> untilActive;
    // Floats the panel and puts it behind the Settings window.
    std::unique_ptr<PanelStacking> stacking;
    // How long the application may be without the keyboard before it counts as resigned: on
    // X11 no window has it for a moment while it passes from one of ours to another.
    std::chrono::milliseconds resignGrace{400};

    // The events that move the panel behind Settings and float it again; the open panel
    // hears them from the window system, and the settings openers' request is connected
    // to settingsRequested() by the application.
    void settingsRequested();
    void windowBecameKey(QWindow* window);
    void windowWillClose(QWindow* window);
    void applicationResignedActive();
    const std::optional<ResultPanelSettingsOrder>& settingsOrder() const { return settingsOrder_; }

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
    template <class T> class OneShot;
    // Puts a built panel on screen under the tray icon, fading in over `fadeMs`.
    QWidget* presentPanel(QWidget* content, const QString& title, const QString& accessibleName, QSize size,
                          int fadeMs, quint64 serial);
    void sessionResultFinish(MeetingResultAction action, const QString& attendeesText, const MeetingSummary& summary,
                             Format format);
    void presentTalkPanel(QString text, QString contextLabel, QString rawText, Reprocess reprocess);
    void finish(ResultAction action, const QString& text, Format format);
    void handleWindowClose();
    // Fades the panel out and closes it, then runs `done`.
    void fadeOutAndClose(QWidget* panel, int fadeMs, std::function<void()> done);
    // The window that had the keyboard before the open panel, taken when the panel ends.
    std::optional<quint32> takePreviousWindow();
    // Gives it the keyboard back, unless a newer panel is open; whether it did.
    bool giveKeyboardBack(std::optional<quint32> window);
    // The panel's window-system events, heard while it is the open one.
    void observePanel(quint64 serial);
    // Whether the event is about the open panel and its settings order.
    bool ordersOpenPanel() const;
    void floatPanel();
    void stepBehind(QWindow* settings);

    QPointer<QWidget> panel_;
    // Which panel is open (0: none); a late event of an older panel finds another number.
    quint64 openSerial_ = 0;
    quint64 lastSerial_ = 0;
    std::shared_ptr<OneShot<Outcome>> continuation_;
    std::shared_ptr<OneShot<SessionResultApply>> sessionResultContinuation_;
    std::shared_ptr<SessionWindowInput> sessionWindowInput_;
    Draft talkDraft_;
    std::optional<quint32> previousWindow_;
    std::optional<quint32> lastRestored_;
    std::optional<ResultPanelSettingsOrder> settingsOrder_;
    // The open panel's observer; releasing it ends every observation of that panel.
    std::unique_ptr<QObject> panelDelegate_;
};

}  // namespace mb
