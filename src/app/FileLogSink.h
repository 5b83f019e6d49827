#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mb {

class StatusObserver;

// Copies the program's log lines of the last 15 minutes into a text file in the logs
// folder: automatically when the status turns to an error (at most once a minute) and on
// request from the About tab. Every message is redacted first. Main thread; the dump
// itself runs on a pool thread.
class FileLogSink : public QObject {
    Q_OBJECT
public:
    using DumpFunction = std::function<void(const QString& directory, double lookbackSeconds, const QDateTime& now)>;

    FileLogSink(QString directory, double lookbackSeconds, double throttleIntervalSeconds,
                std::function<QDateTime()> now, DumpFunction dump, QObject* parent = nullptr);

    static QString defaultDirectory();

    void attach(StatusObserver& observer);
    bool dumpIfDue();
    const std::optional<QDateTime>& lastDumpAt() const { return lastDumpAt_; }

    // The file it wrote, or none when the write failed.
    static std::optional<QString> writeDiagnosticsDump(const QString& directory, double lookbackSeconds,
                                                       const QDateTime& now);
    static QString collectEntries(const QDateTime& since);
    static void rotateDiagnostics(const QString& directory, int keep);
    static QString timestamp(const QDateTime& t);
    // Keeps the last 2 MiB of an oversized dump behind "…(truncated)\n", less the bytes of
    // a character the cut falls in.
    static QByteArray applySizeLimit(const QByteArray& text);

    static constexpr qsizetype sizeLimitBytes = 2 * 1024 * 1024;

private:
    QString directory_;
    double lookback_;
    double throttle_;
    std::function<QDateTime()> now_;
    DumpFunction dump_;
    std::optional<QDateTime> lastDumpAt_;
};

}  // namespace mb
