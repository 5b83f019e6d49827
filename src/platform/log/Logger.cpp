#include "platform/log/Logger.h"

#include "platform/files/Files.h"
#include "platform/paths/Paths.h"
#include "platform/redaction/RedactSensitiveText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace {

constexpr std::size_t kRingHardCap = 200000;  // bounds memory if something logs in a tight loop
constexpr qint64 kRotateBytes = 8 * 1024 * 1024;

qint64 monotonicNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct LogState {
    std::mutex mutex;
    std::deque<LogEntry> ring;
    std::map<int, std::function<void(const LogEntry&)>> observers;
    int nextObserverId = 1;
    QString filePath;
    bool filePathChosen = false;
    int fd = -1;
    bool stderrEnabled = true;
    bool reveal = qEnvironmentVariableIntValue("MURMURBRIDGE_LOG_PRIVATE") == 1;

    void closeFile() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    void openFileIfNeeded() {
        if (fd >= 0) return;
        if (!filePathChosen) {
            filePath = Paths::logsDirectory() + QStringLiteral("/murmurbridge.log");
            filePathChosen = true;
        }
        if (filePath.isEmpty()) return;
        const QByteArray path = QFile::encodeName(filePath);
        Files::createDirectories(QFileInfo(filePath).absolutePath());  // failure shows at open()
        struct stat st {};
        if (::stat(path.constData(), &st) == 0 && st.st_size > kRotateBytes)
            ::rename(path.constData(), (path + ".1").constData());
        // Created with its final mode: the log may hold paths and error texts.
        fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) filePath.clear();  // unwritable: keep logging to the ring and stderr
    }
};

LogState& state() {
    static LogState s;
    return s;
}

// Characters that would end a line, rewrite the terminal or reorder what is shown.
bool needsEscape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// An argument's text as one line: names, error texts and values read from files or other
// programs may hold line breaks and control characters, which are written as escapes.
QString oneLine(const QString& text) {
    bool clean = true;
    for (const char32_t c : text.toUcs4()) clean = clean && !needsEscape(c);
    if (clean) return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const char32_t c : text.toUcs4()) {
        if (c == '\n') out += QStringLiteral("\\n");
        else if (c == '\r') out += QStringLiteral("\\r");
        else if (c == '\t') out += QStringLiteral("\\t");
        else if (needsEscape(c)) out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else out += QString::fromUcs4(&c, 1);
    }
    return out;
}

}  // namespace

QString logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return QStringLiteral("debug");
    case LogLevel::info: return QStringLiteral("info");
    case LogLevel::notice: return QStringLiteral("notice");
    case LogLevel::warning: return QStringLiteral("warning");
    case LogLevel::error: return QStringLiteral("error");
    case LogLevel::fault: return QStringLiteral("fault");
    }
    return QStringLiteral("info");
}

Logger::Logger(QString subsystem, QString category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

const QString& appBundleIdentifier() {
    static const QString id = QStringLiteral("org.murmurbridge.Murmurbridge");
    return id;
}

Logger makeLogger(const QString& category) { return Logger(appBundleIdentifier(), category); }

#define MB_CATEGORY(fn, name)                                  \
    const Logger& Logger::fn() {                               \
        static const Logger l = makeLogger(QStringLiteral(name)); \
        return l;                                              \
    }
MB_CATEGORY(audio, "audio")
MB_CATEGORY(hotkey, "hotkey")
MB_CATEGORY(transcription, "transcription")
MB_CATEGORY(model, "model")
MB_CATEGORY(settings, "settings")
MB_CATEGORY(general, "general")
MB_CATEGORY(store, "store")
MB_CATEGORY(api, "api")
MB_CATEGORY(memory, "memory")
MB_CATEGORY(auth, "auth")
MB_CATEGORY(crash, "crash")
#undef MB_CATEGORY

LogArg redactedPublicLogArg(const QString& text) { return {redactSensitiveText(text), false}; }

QString Logging::render(std::string_view fmt, std::initializer_list<LogArg> args, bool reveal) {
    QString out;
    out.reserve(qsizetype(fmt.size()) + 16);
    auto it = args.begin();
    std::size_t start = 0;
    while (start < fmt.size()) {
        const std::size_t pos = fmt.find("{}", start);
        if (pos == std::string_view::npos) break;
        out += QString::fromUtf8(fmt.data() + start, qsizetype(pos - start));
        if (it != args.end()) {
            out += (it->isPrivate && !reveal) ? QStringLiteral("<private>") : oneLine(it->text);
            ++it;
        } else {
            out += QStringLiteral("{}");
        }
        start = pos + 2;
    }
    if (start < fmt.size()) out += QString::fromUtf8(fmt.data() + start, qsizetype(fmt.size() - start));
    return out;
}

void Logger::write(LogLevel level, std::string_view fmt, std::initializer_list<LogArg> args) const {
    LogState& s = state();
    LogEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.monotonicMs = monotonicNowMs();
    entry.level = level;
    entry.subsystem = subsystem_;
    entry.category = category_;

    std::vector<std::function<void(const LogEntry&)>> observers;
    {
        std::lock_guard lock(s.mutex);
        entry.message = Logging::render(fmt, args, s.reveal);
        const QByteArray line = (entry.time.toString(Qt::ISODateWithMs) + QStringLiteral(" [") + category_ +
                                 QStringLiteral("] ") + logLevelName(level) + QStringLiteral(": ") +
                                 entry.message + QLatin1Char('\n'))
                                    .toUtf8();
        s.openFileIfNeeded();
        if (s.fd >= 0 && ::write(s.fd, line.constData(), size_t(line.size())) < 0) s.closeFile();
        if (s.stderrEnabled && level != LogLevel::debug) std::fwrite(line.constData(), 1, size_t(line.size()), stderr);

        s.ring.push_back(entry);
        const qint64 horizon = entry.monotonicMs - Logging::ringWindowMs;
        while (!s.ring.empty() && (s.ring.front().monotonicMs < horizon || s.ring.size() > kRingHardCap))
            s.ring.pop_front();
        observers.reserve(s.observers.size());
        for (auto& [id, fn] : s.observers) observers.push_back(fn);
    }
    for (auto& fn : observers) fn(entry);
}

void ensureDirectory(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0) return;  // anything standing there counts

    if (const auto failure = Files::createDirectories(path))
        Logger::settings().error("Failed to create directory at {}: {}", path, *failure);
}

namespace Logging {

void setRevealPrivate(bool reveal) {
    std::lock_guard lock(state().mutex);
    state().reveal = reveal;
}

bool revealPrivate() {
    std::lock_guard lock(state().mutex);
    return state().reveal;
}

QList<LogEntry> recentEntries() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    const qint64 horizon = monotonicNowMs() - ringWindowMs;
    QList<LogEntry> out;
    for (const LogEntry& e : s.ring)
        if (e.monotonicMs >= horizon) out.push_back(e);
    return out;
}

int addObserver(std::function<void(const LogEntry&)> observer) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    const int id = s.nextObserverId++;
    s.observers.emplace(id, std::move(observer));
    return id;
}

void removeObserver(int id) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.observers.erase(id);
}

void setLogFilePath(const QString& path) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.closeFile();
    s.filePath = path;
    s.filePathChosen = true;
}

QString logFilePath() {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.openFileIfNeeded();
    return s.filePath;
}

void setStderrEnabled(bool enabled) {
    std::lock_guard lock(state().mutex);
    state().stderrEnabled = enabled;
}

}  // namespace Logging
}  // namespace mb
