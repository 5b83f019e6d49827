#pragma once

#include "history/DegradationSignal.h"
#include "history/Recording.h"

#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace mb {

class MailLinkOpening;
class RecordingFormatConversionPanel;
class RecordingLibrary;
class SessionResultBody;
struct ReprocessService;

// One recording in full, as a window-modal sheet: a header, then for session notes the
// session actions, the conversion panel and the notes body, otherwise the formatted text
// with its notices, the raw transcript and the conversion panel. Writes no store itself
// except the speaker names through the session store. Main thread only.
class RecordingDetailView : public QDialog {
    Q_OBJECT
public:
    RecordingDetailView(Recording recording, const ReprocessService* reprocessService, RecordingLibrary& library,
                        QWidget* parent = nullptr);
    ~RecordingDetailView() override;

    // Where e-mail drafts go; tests put a fake in. None: the desktop's mail program.
    static std::shared_ptr<MailLinkOpening>& mailOpener();

    const Recording& recording() const { return recording_; }
    const std::optional<DegradationSignal>& degradation() const { return degradation_; }
    const QMap<QString, QString>& speakerNames() const { return speakerNames_; }
    void setSpeakerNames(QMap<QString, QString> names) { speakerNames_ = std::move(names); }
    bool mailFallbackShown() const { return mailFallbackShown_; }
    bool isSessionLayout() const;

    // The session actions; each commits the names first.
    void copyAsMarkdown();
    void saveMarkdown();
    void copyNotes();
    void createEmail();
    // Stores the edited names when they differ from the stored mapping (a stored "S?" name
    // is always kept).
    void commitSpeakerNames();

    // The notices of the formatted section, in order: (text, spoken label).
    static QList<std::pair<QString, QString>> formattedNotices(const Recording& recording,
                                                               const std::optional<DegradationSignal>& degradation);
    // The header's format name and symbol: the stored format's when one has the id, else the
    // engine's.
    static std::pair<QString, QString> headerFormat(const Recording& recording);

    RecordingFormatConversionPanel* conversionPanel() const { return panel_; }
    SessionResultBody* sessionBody() const { return body_; }
    QLabel* mailNotice() const { return mailNotice_; }
    // A test's e-mail draft awaits this.
    std::function<void()> onEmailFinished;

private:
    void rebuild();
    void converted(const Recording& updated);
    QWidget* makeHeader();
    QWidget* makeDictationBody();
    QWidget* makeSessionBody();
    QWidget* makeSessionActions();
    void copyText(const QString& text);

    Recording recording_;
    const ReprocessService* reprocessService_;
    RecordingLibrary& library_;
    QMap<QString, QString> speakerNames_;
    std::optional<DegradationSignal> degradation_;
    bool mailFallbackShown_ = false;

    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    RecordingFormatConversionPanel* panel_ = nullptr;
    SessionResultBody* body_ = nullptr;
    QLabel* mailNotice_ = nullptr;
};

}  // namespace mb
