#include "app/FileLogSink.h"

#include "app/CrashReporter.h"
#include "app/StatusObserver.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/redaction/RedactSensitiveText.h"
#include "platform/signals/ThreadSignalStack.h"

#include <QDir>
#include <QPointer>
#include <QThreadPool>

namespace mb {

FileLogSink::FileLogSink(QString directory, double lookbackSeconds, double throttleIntervalSeconds,
                         std::function<QDateTime()> now, DumpFunction dump, QObject* parent)
    : QObject(parent), directory_(std::move(directory)), lookback_(lookbackSeconds),
      throttle_(throttleIntervalSeconds), now_(std::move(now)), dump_(std::move(dump)) {}

QString FileLogSink::defaultDirectory() { return crashLogDirectory(); }

void FileLogSink::attach(StatusObserver& observer) {
    QPointer<FileLogSink> self(this);
    // One dump per transition into the error status, not per error update.
    observer.handlers.push_back([self, wasError = false](const AppStatus& status) mutable {
        const bool isError = status.is(AppStatus::Case::error);
        if (isError && !wasError && self) self->dumpIfDue();
        wasError = isError;
    });
}

bool FileLogSink::dumpIfDue() {
    const QDateTime now = now_();
    if (lastDumpAt_ && double(lastDumpAt_->msecsTo(now)) / 1000.0 < throttle_) return false;
    lastDumpAt_ = now;
    QThreadPool::globalInstance()->start([dump = dump_, dir = directory_, lookback = lookback_, now] {
        ensureThreadSignalStack();
        dump(dir, lookback, now);
    });
    return true;
}

QString FileLogSink::timestamp(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

namespace {
QString levelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::notice: return QStringLiteral("NOTICE");
    // The desktop log's warning is its error level.
    case LogLevel::warning:
    case LogLevel::error: return QStringLiteral("ERROR");
    case LogLevel::fault: return QStringLiteral("FAULT");
    }
    return QStringLiteral("-");
}
}  // namespace

QString FileLogSink::collectEntries(const QDateTime& since) {
    QStringList lines;
    for (const LogEntry& e : Logging::recentEntries()) {
        if (e.subsystem != appBundleIdentifier() || e.time < since) continue;
        lines << timestamp(e.time) + QStringLiteral(" [") + e.category + QStringLiteral("] ") + levelName(e.level) +
                     QLatin1Char(' ') + redactSensitiveText(e.message);
    }
    if (lines.isEmpty()) return QStringLiteral("(no entries in window)\n");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QByteArray FileLogSink::applySizeLimit(const QByteArray& text) {
    if (text.size() <= sizeLimitBytes) return text;
    // The kept part starts at a whole character, so the file reads as UTF-8.
    qsizetype start = text.size() - sizeLimitBytes;
    while (start < text.size() && (uchar(text.at(start)) & 0xC0) == 0x80) ++start;
    return QByteArray("…(truncated)\n") + text.mid(start);
}

std::optional<QString> FileLogSink::writeDiagnosticsDump(const QString& directory, double lookbackSeconds,
                                                         const QDateTime& now) {
    ensureDirectory(directory);
    const QDateTime start = now.addMSecs(-qint64(lookbackSeconds * 1000.0));
    QString text;
    text += QStringLiteral("Murmurbridge diagnostics dump\n");
    text += QStringLiteral("generated: ") + timestamp(now) + QLatin1Char('\n');
    text += QStringLiteral("window:    ") + timestamp(start) + QStringLiteral(" … ") + timestamp(now) + QLatin1Char('\n');
    text += QStringLiteral("subsystem: ") + appBundleIdentifier() + QLatin1Char('\n');
    text += QStringLiteral("note:      values logged with privacy: .private appear as <private> by design\n");
    text += collectEntries(start);

    const QString name = QStringLiteral("diagnostics-") + timestamp(now).remove(QLatin1Char(':')) + QStringLiteral(".log");
    const QString path = QDir(directory).filePath(name);
    const auto failure = Files::writePrivateFile(path, applySizeLimit(text.toUtf8()));
    if (failure)
        Logger::general().error("Diagnostics dump failed: {}", *failure);
    else
        Logger::general().info("Diagnostics dump written: {}", pub(name));
    rotateDiagnostics(directory, 5);
    if (failure) return std::nullopt;
    return path;
}

void FileLogSink::rotateDiagnostics(const QString& directory, int keep) {
    QDir dir(directory);
    if (!dir.exists()) return;
    QStringList names;
    for (const QString& n : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (n.startsWith(QStringLiteral("diagnostics-")) && n.endsWith(QStringLiteral(".log"))) names << n;
    names.sort();
    for (qsizetype i = 0; i + keep < names.size(); ++i) {
        QFile file(dir.filePath(names[i]));
        if (!file.remove())
            Logger::general().error("Diagnostics rotation failed for {}: {}", pub(names[i]), file.errorString());
    }
}

}  // namespace mb
