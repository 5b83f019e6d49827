#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// The program's own crash evidence in the logs folder: a text report for every
// uncaught exception and a backtrace record for every fatal signal.
// Static functions only; install() may be called from any thread, it runs once.
class CrashReporter {
public:
    CrashReporter() = delete;

    static void install();

    // "version (build)", each missing part a question mark.
    static QString appVersionString();
    static QString appVersionString(const std::optional<QString>& shortVersion, const std::optional<QString>& build);

    // ISO-8601 UTC with every ":" removed, e.g. 2025-03-04T101112Z.
    static QString timeStamp(const QDateTime& utc);
    // timeStamp + "-" + the first 8 upper-case characters of a new UUID.
    static QString fileStamp(const QDateTime& utc);

    // The text of an uncaught-exception report.
    static QString exceptionReport(const QString& stamp, const QString& appVersion, const QString& name,
                                   const std::optional<QString>& reason, const QString& userInfo,
                                   const QStringList& callStackSymbols);

    // Writes "crash-<stamp>.log" atomically; logs and returns false on failure.
    static bool writeExceptionReport(const QString& stamp, const QString& text);
};

// The logs folder (crash reports, diagnostics dumps). Pure: does not create it.
QString crashLogDirectory();

}  // namespace mb
