#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

namespace mb {

// The two exports of session notes: the plain text for the clipboard, and the Markdown
// file the user picks in a save dialog. Main thread only.
namespace SessionResultExport {

// Title line, the summary as it is, "• " notes and action items under their headings,
// "- term: definition" key terms (blank ones skipped); lines joined by "\n", none at the end.
QString plainText(const QString& summary, const QStringList& notes, const QStringList& actionItems,
                  const QStringList& keyTerms, bool degradedToRaw);

// "2025-03-07 Meeting.md" of the recording date in the local time zone.
QString defaultFileName(const QDateTime& recordedAt);

// Opens the save dialog ("Save Session Notes", Markdown files, new folders allowed) and
// returns at once; the file is written when the user confirms. A failed write is logged and
// reported through `showToast`, since the user would otherwise believe the notes saved.
// The dialog deletes itself when it closes.
QFileDialog* saveMarkdown(const QString& markdown, const QDateTime& recordedAt, QWidget* parent,
                          std::function<void(const QString&)> showToast);

// Writes the text as UTF-8 in one atomic step, replacing a file already there; whether it
// was written.
bool writeMarkdown(const QString& path, const QString& markdown);

// "Could not save the Markdown file."
QString writeFailedText();

}  // namespace SessionResultExport
}  // namespace mb
