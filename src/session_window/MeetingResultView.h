#pragma once

#include "preview/ResultPreviewController.h"
#include "session_window/content/SessionResultContent.h"

#include <QMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QToolButton;
class QVBoxLayout;

namespace mb {

class FilledButton;
class PasteboardWriting;
class SessionResultBody;

// The notes-and-actions part of the session result window: the body with editable attendees
// and speaker naming, and the action bar (Cancel, Save, Markdown, Copy, Create Email). Every
// ending choice goes to the owner with the attendees as typed; this view decides only when
// edited speaker names are committed. Main thread only.
class MeetingResultView : public QWidget {
    Q_OBJECT
public:
    using NameMapping = QMap<QString, QString>;
    struct Inputs {
        SessionResultContent content;
        // Runs a new summary; none while one is running.
        std::function<void()> onRetry;
        std::function<void(MeetingResultAction action, const QString& attendeesText)> onAction;
        // Committed names, or none when every name was removed; no naming without it.
        std::function<void(const std::optional<NameMapping>&)> onSpeakerNames;
        std::shared_ptr<SessionWindowInput> windowInput;
        PasteboardWriting* pasteboard = nullptr;
        // Tells the user what only the log would otherwise say (a failed Markdown write).
        std::function<void(const QString&)> showToast;
    };

    explicit MeetingResultView(Inputs inputs, QWidget* parent = nullptr);
    ~MeetingResultView() override;

    // New notes to show; what the user typed (attendees, speaker names) stays.
    void setContent(SessionResultContent content);
    // The retry the banners offer; none while a run is in progress.
    void setOnRetry(std::function<void()> onRetry);
    // The owner raises it to ask for a commit of the names and a new summary.
    void setReapplyRequests(int requests);
    int reapplyRequests() const { return reapplyRequests_; }

    // Hands the names to the owner unless they equal the last ones handed over.
    void commitSpeakerNames();
    QString markdownText() const;
    QString plainText() const;

    const QString& attendeesText() const { return attendeesText_; }
    const NameMapping& speakerNames() const { return speakerNames_; }
    const NameMapping& committedNames() const { return committedNames_; }
    bool editingSpeakerNames() const { return editingSpeakerNames_; }
    SessionResultBody* body() const { return body_; }
    QToolButton* markdownMenuButton() const { return markdownButton_; }

    void copyAsMarkdown();
    void saveMarkdown();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void perform(MeetingResultAction action);
    void copyAll();
    void retry();
    void releaseKeep();
    SessionResultBody* makeBody();

    Inputs inputs_;
    QString attendeesText_;
    NameMapping speakerNames_;
    NameMapping committedNames_;
    bool editingSpeakerNames_ = false;
    int reapplyRequests_ = 0;
    SessionResultBody* body_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QToolButton* markdownButton_ = nullptr;
};

}  // namespace mb
