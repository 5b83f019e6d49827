/*
 * Turns a session's notes into plain text and saves ready-made Markdown to a file the user picks.
 * Saving runs through a dialog that does not block: choosing a file triggers the write, and only a
 * failed write is logged and reported to the caller's toast function.
 */
#include "session_window/SessionResultExport.h"

#include "core/MeetingSummary.h"
#include "notes/SessionNotesMarkdown.h"
#include "platform/log/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

namespace mb::SessionResultExport {

namespace {

QString L(const char* text) { return QCoreApplication::translate("SessionResultExport", text); }

// An empty list adds nothing, not even its heading. Otherwise an empty line sets the block apart
// from the text before it.
void appendList(QStringList& lines, const QString& heading, const QStringList& items, const QString& bullet) {
    if (items.isEmpty()) return;
    lines << QString() << heading;
    for (const QString& item : items) lines << bullet + item;
}

}  // namespace

// The title and summary lines are always there, even for an empty summary. One note "A" adds an
// empty line, "Notes" and "• A".
QString plainText(const QString& summary, const QStringList& notes, const QStringList& actionItems,
                  const QStringList& keyTerms, bool degradedToRaw) {
    QStringList lines{MeetingSummary::summaryTitle(degradedToRaw), summary};
    appendList(lines, L("Notes"), notes, QStringLiteral("• "));
    appendList(lines, L("Action Items"), actionItems, QStringLiteral("• "));
    QStringList terms;
    for (const QString& entry : keyTerms) {
        // Blank entries are dropped before the list is judged, so key terms that are all blank
        // leave no heading behind.
        if (entry.trimmed().isEmpty()) continue;
        const auto [term, definition] = MeetingSummary::splitKeyTerm(entry);
        terms << (definition ? term + QStringLiteral(": ") + *definition : term);
    }
    appendList(lines, L("Key Terms"), terms, QStringLiteral("- "));
    return lines.join(u'\n');
}

QString defaultFileName(const QDateTime& recordedAt) {
    return SessionNotesMarkdown::dateStamp(recordedAt, QTimeZone::systemTimeZone()) + QStringLiteral(" Meeting.md");
}

// QSaveFile writes to a temporary file and replaces the target only on commit, so a failure leaves
// an existing file as it was.
bool writeMarkdown(const QString& path, const QString& markdown) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray bytes = markdown.toUtf8();
    // Compared in UTF-8 bytes, not characters: "é" counts as two. An error result of -1 fails the
    // test as well.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString writeFailedText() { return L("Could not save the Markdown file."); }

// Returns while the dialog is still open. The dialog deletes itself on closing, so the returned
// pointer must not be used after that.
QFileDialog* saveMarkdown(const QString& markdown, const QDateTime& recordedAt, QWidget* parent,
                          std::function<void(const QString&)> showToast) {
    // Qt's own dialog, the same on every desktop (and drivable under a bare X server).
    auto* dialog = new QFileDialog(parent, L("Save Session Notes"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(L("Markdown (*.md)"));
    // A name typed without a suffix gets one: "notes" becomes "notes.md".
    dialog->setDefaultSuffix(QStringLiteral("md"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    dialog->setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
    dialog->selectFile(defaultFileName(recordedAt));
    // The text and the toast function are captured by value because this function has returned by
    // the time a file is chosen.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [markdown, showToast = std::move(showToast)](const QString& path) {
                         if (path.isEmpty()) return;
                         if (writeMarkdown(path, markdown)) return;
                         Logger::general().error("Markdown export failed to write the chosen file");
                         if (showToast) showToast(writeFailedText());
                     });
    dialog->open();
    return dialog;
}

}  // namespace mb::SessionResultExport
