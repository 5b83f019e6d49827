#pragma once

#include "core/Format.h"
#include "history/Recording.h"

#include <QDateTime>
#include <QStyledItemDelegate>

#include <functional>

namespace mb {

// One recording of the timeline: its preview, a metadata line (relative time, language
// flag, format badge, language warning, source symbol) and a session's duration at the
// right. Rows are painted by this delegate in the timeline's list, not one widget each.
// Main thread only.
class RecordingRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model role that holds the row's Recording.
    static constexpr int recordingRole = Qt::UserRole + 1;

    explicit RecordingRow(QObject* parent = nullptr);

    // The clock of the relative times; tests fix it.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The trimmed formatted output (else the trimmed raw transcript), cut to limit
    // characters and "…".
    static QString previewText(const Recording& recording, int limit);
    // "%d:%02d" of the whole seconds; minutes are not folded into hours.
    static QString durationText(double seconds);
    // The duration spelled out in minutes and seconds.
    static QString durationAccessibilityValue(double seconds);
    // "waveform", "sparkles", "globe", "person.3".
    static QString formatSymbol(Format format);
    // "Format: Clean"; "Warning: <warning text>"; "Language: <code>".
    static QString formatBadgeLabel(Format format);
    static QString languageWarningLabel(const QString& detected, const QString& expected);
    // "Dictation" or "Session recording".
    static QString sourceLabel(Recording::Source source);
    // The spoken label of a row: kind, format, flag and time, then ": " and the preview.
    static QString accessibilityLabel(const Recording& recording, const QDateTime& now);
    // The relative time of the metadata line.
    static QString relativeTime(const QDateTime& timestamp, const QDateTime& now);
};

}  // namespace mb
