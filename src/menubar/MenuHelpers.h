#pragma once

#include "core/SpeechLanguage.h"
#include "core/CaptureProfile.h"

#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

class AccessibilityAnnouncer;
class AppSettings;
class StatusManager;

// The texts and small actions of the menu that other views share. Main thread only.

// The status in words: "Ready — model not loaded" when speech is ready without the
// language model, else the status's display text.
QString menuStatusText(const StatusManager& status);

// What the user can do now with the keys ("Hold F5 to talk"); empty while in error.
QString menuStatusHint(const StatusManager& status, const AppSettings& settings);

// The Session key's display name as the General tab stores it; "F7" when none is stored.
QString meetingHotkeyName(const AppSettings& settings);

// Where the result of a capture goes.
QString deliveryExplanationText(CaptureProfile profile);

// Tells the screen reader that a text was copied ("Copied to clipboard", medium priority).
void announceCopiedToClipboard(AccessibilityAnnouncer* announcer = nullptr);

// The newest diagnostics dump of a folder: the last by plain sort of the names that begin
// with "diagnostics-" and end with ".log" (case-sensitive); none when there is none or the
// folder cannot be read.
std::optional<QString> newestDiagnosticsDump(const QString& folder);

// How a dump is shown: the file selected in the file manager, or the folder opened.
struct FileReveal {
    std::function<bool(const QString& file)> showItem;
    std::function<bool(const QString& folder)> openFolder;
    static FileReveal desktop();
};

// Shows the newest dump selected in the file manager; opens the folder when there is none
// or no file manager can select one. Never reports an error.
void revealDiagnosticsLog(const QString& folder, const FileReveal& reveal = FileReveal::desktop());

struct SpeechLanguageGroup {
    QString header;
    QList<SpeechLanguage> items;
};

// The languages split by engine: first "Fast engine (Parakeet)" with the codes of the set,
// then "Wide engine (Whisper)" with the rest; each sorted by name as the desktop's file
// manager sorts names (stable) in the locale. Both groups are always there, even when empty.
QList<SpeechLanguageGroup> speechLanguageGroups(const QList<SpeechLanguage>& languages, const QSet<QString>& fastCodes,
                                                const QLocale& locale = QLocale::system());

}  // namespace mb
