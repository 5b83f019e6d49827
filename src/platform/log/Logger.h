#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace mb {

enum class LogLevel { debug, info, notice, warning, error, fault };

QString logLevelName(LogLevel level);

struct LogEntry {
    QDateTime time;           // wall clock, shown in dumps
    qint64 monotonicMs = 0;   // steady clock, decides what the ring keeps
    LogLevel level = LogLevel::info;
    QString subsystem;
    QString category;
    QString message;          // private values already masked
};

// One formatted argument. Text is private by default and numbers public,
// the way the desktop's system logs treat dynamic values; pub() and priv() override.
struct LogArg {
    QString text;
    bool isPrivate = false;
};

template <class T> struct PublicLogValue { const T& value; };
template <class T> struct PrivateLogValue { const T& value; };
template <class T> struct RedactedLogValue { const T& value; };
template <class T> PublicLogValue<T> pub(const T& v) { return {v}; }
template <class T> PrivateLogValue<T> priv(const T& v) { return {v}; }
// A text of the program's own that may quote a path or a key, such as an error's
// description: public, with secret-like tokens, home folders and the login name masked.
template <class T> RedactedLogValue<T> pubRedacted(const T& v) { return {v}; }
LogArg redactedPublicLogArg(const QString& text);

inline LogArg toLogArg(const QString& v) { return {v, true}; }
inline LogArg toLogArg(QStringView v) { return {v.toString(), true}; }
inline LogArg toLogArg(const char* v) { return {QString::fromUtf8(v), true}; }
inline LogArg toLogArg(const std::string& v) { return {QString::fromStdString(v), true}; }
inline LogArg toLogArg(std::string_view v) { return {QString::fromUtf8(v.data(), qsizetype(v.size())), true}; }
inline LogArg toLogArg(const QByteArray& v) { return {QString::fromUtf8(v), true}; }
inline LogArg toLogArg(bool v) { return {v ? QStringLiteral("true") : QStringLiteral("false"), false}; }
template <std::integral T> requires(!std::same_as<T, bool>)
LogArg toLogArg(T v) { return {QString::number(v), false}; }
template <std::floating_point T>
LogArg toLogArg(T v) { return {QString::number(double(v), 'g', 10), false}; }
template <class T> LogArg toLogArg(const PublicLogValue<T>& v) { return {toLogArg(v.value).text, false}; }
template <class T> LogArg toLogArg(const PrivateLogValue<T>& v) { return {toLogArg(v.value).text, true}; }
template <class T> LogArg toLogArg(const RedactedLogValue<T>& v) { return redactedPublicLogArg(toLogArg(v.value).text); }

// A category logger of the program's one log subsystem. Thread-safe; usable from
// the audio thread (a line costs one short lock and no allocation beyond the text).
class Logger {
public:
    Logger(QString subsystem, QString category);

    // The eleven fixed categories, each made once on first use.
    static const Logger& audio();
    static const Logger& hotkey();
    static const Logger& transcription();
    static const Logger& model();
    static const Logger& settings();
    static const Logger& general();
    static const Logger& store();
    static const Logger& api();
    static const Logger& memory();
    static const Logger& auth();
    static const Logger& crash();

    const QString& subsystem() const { return subsystem_; }
    const QString& category() const { return category_; }

    // The message uses "{}" for each argument, in order.
    template <class... A> void debug(std::string_view fmt, const A&... a) const { write(LogLevel::debug, fmt, {toLogArg(a)...}); }
    template <class... A> void info(std::string_view fmt, const A&... a) const { write(LogLevel::info, fmt, {toLogArg(a)...}); }
    template <class... A> void notice(std::string_view fmt, const A&... a) const { write(LogLevel::notice, fmt, {toLogArg(a)...}); }
    template <class... A> void warning(std::string_view fmt, const A&... a) const { write(LogLevel::warning, fmt, {toLogArg(a)...}); }
    template <class... A> void error(std::string_view fmt, const A&... a) const { write(LogLevel::error, fmt, {toLogArg(a)...}); }
    template <class... A> void fault(std::string_view fmt, const A&... a) const { write(LogLevel::fault, fmt, {toLogArg(a)...}); }

    void write(LogLevel level, std::string_view fmt, std::initializer_list<LogArg> args) const;

private:
    QString subsystem_;
    QString category_;
};

// The only way category loggers are made; callers use the eleven above.
Logger makeLogger(const QString& category);

// The program's fixed reverse-DNS identifier: the log subsystem of every category.
const QString& appBundleIdentifier();

// Creates the folder (and missing parents) unless something already stands at the path.
// Never fails to the caller: a failure is one error line in the "settings" category.
void ensureDirectory(const QString& path);

namespace Logging {
// Shows private values in clear (a debug setting: MURMURBRIDGE_LOG_PRIVATE=1).
void setRevealPrivate(bool reveal);
bool revealPrivate();

// How long the in-process ring keeps lines.
constexpr qint64 ringWindowMs = 15 * 60 * 1000;
// The lines of the last 15 minutes, oldest first.
QList<LogEntry> recentEntries();

// Observers see every line after it is stored; they may log themselves.
int addObserver(std::function<void(const LogEntry&)> observer);
void removeObserver(int id);

// The log file (mode 0600) in the logs folder; an empty path turns the file off.
void setLogFilePath(const QString& path);
QString logFilePath();
void setStderrEnabled(bool enabled);

// Renders a message as the ring stores it (exposed for tests and the dump). Each entry is one
// line: line breaks, control and bidirectional-format characters in the arguments are written
// as escapes (\n, \r, \t, \u001b).
QString render(std::string_view fmt, std::initializer_list<LogArg> args, bool reveal);
}  // namespace Logging

}  // namespace mb
