#include "app/CrashReporter.h"

#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <typeinfo>
#include <sys/stat.h>
#include <unistd.h>

#ifndef MB_APP_VERSION
#define MB_APP_VERSION ""
#endif
#ifndef MB_APP_BUILD
#define MB_APP_BUILD ""
#endif

namespace mb {

QString crashLogDirectory() { return Paths::logsDirectory(); }

namespace {

// Everything the signal handler touches is prepared before it can run.
constexpr char kSignalHeader[] = "\n=== Murmurbridge fatal signal ===\nsignal: ";
static_assert(sizeof(kSignalHeader) - 1 == 43);
char gSignalLogPath[1024];
void* gBacktrace[128];
char gDigits[16];
alignas(16) char gAltStack[65536];

std::mutex gInstallLock;
bool gInstalled = false;
std::terminate_handler gPreviousTerminate = nullptr;

void onFatalSignal(int sig) {
    const int fd = ::open(gSignalLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);  // a report an older build left readable to others
        [[maybe_unused]] ssize_t n = ::write(fd, kSignalHeader, sizeof(kSignalHeader) - 1);
        unsigned v = sig < 0 ? unsigned(-sig) : unsigned(sig);
        char* end = gDigits + sizeof(gDigits);
        char* p = end;
        do {
            *--p = char('0' + v % 10);
            v /= 10;
        } while (v != 0 && p > gDigits);
        n = ::write(fd, p, size_t(end - p));
        n = ::write(fd, "\n", 1);
        const int frames = ::backtrace(gBacktrace, 128);
        ::backtrace_symbols_fd(gBacktrace, frames, fd);
        ::close(fd);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

QString demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString out = QString::fromUtf8(status == 0 && d ? d : name);
    std::free(d);
    return out;
}

// C++'s uncaught exception: report it, then let termination follow (abort raises
// SIGABRT, which the signal handler records too).
[[noreturn]] void onTerminate() {
    QString name = QStringLiteral("unknown");
    std::optional<QString> reason;
    if (std::exception_ptr e = std::current_exception()) {
        if (const std::type_info* t = abi::__cxa_current_exception_type()) name = demangle(t->name());
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            const char* what = ex.what();
            if (what && *what) reason = QString::fromUtf8(what);
        } catch (...) {
        }
    }
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    QStringList symbols;
    if (char** syms = ::backtrace_symbols(frames, n)) {
        for (int i = 0; i < n; ++i) symbols << QString::fromUtf8(syms[i]);
        std::free(syms);
    }
    const QString stamp = CrashReporter::timeStamp(QDateTime::currentDateTimeUtc());
    CrashReporter::writeExceptionReport(
        stamp, CrashReporter::exceptionReport(stamp, CrashReporter::appVersionString(), name, reason, {}, symbols));
    if (gPreviousTerminate) gPreviousTerminate();
    std::abort();
}

}  // namespace

QString CrashReporter::appVersionString(const std::optional<QString>& shortVersion, const std::optional<QString>& build) {
    auto part = [](const std::optional<QString>& v) { return v && !v->isEmpty() ? *v : QStringLiteral("?"); };
    return part(shortVersion) + QStringLiteral(" (") + part(build) + QLatin1Char(')');
}

QString CrashReporter::appVersionString() {
    return appVersionString(QStringLiteral(MB_APP_VERSION), QStringLiteral(MB_APP_BUILD));
}

QString CrashReporter::timeStamp(const QDateTime& utc) {
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).remove(QLatin1Char(':'));
}

QString CrashReporter::fileStamp(const QDateTime& utc) {
    return timeStamp(utc) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
}

QString CrashReporter::exceptionReport(const QString& stamp, const QString& appVersion, const QString& name,
                                       const std::optional<QString>& reason, const QString& userInfo,
                                       const QStringList& callStackSymbols) {
    QString r;
    r += QStringLiteral("=== Murmurbridge uncaught exception ===\n");
    r += QStringLiteral("timestamp: ") + stamp + QLatin1Char('\n');
    r += QStringLiteral("app: ") + appVersion + QLatin1Char('\n');
    r += QStringLiteral("name: ") + name + QLatin1Char('\n');
    r += QStringLiteral("reason: ") + (reason ? *reason : QStringLiteral("<none>")) + QLatin1Char('\n');
    if (!userInfo.isEmpty()) r += QStringLiteral("userInfo: ") + userInfo + QLatin1Char('\n');
    r += QStringLiteral("callStackSymbols:\n");
    r += callStackSymbols.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return r;
}

bool CrashReporter::writeExceptionReport(const QString& stamp, const QString& text) {
    const QString dir = crashLogDirectory();
    ensureDirectory(dir);
    if (const auto failure = Files::writePrivateFile(dir + QStringLiteral("/crash-") + stamp + QStringLiteral(".log"),
                                                     text.toUtf8())) {
        Logger::crash().error("Failed to write exception crash log: {}", *failure);
        return false;
    }
    return true;
}

void CrashReporter::install() {
    std::lock_guard lock(gInstallLock);
    if (gInstalled) return;
    gInstalled = true;

    const QString dir = crashLogDirectory();
    ensureDirectory(dir);
    const QByteArray path = QFile::encodeName(dir + QStringLiteral("/signal-crash.log"));
    std::strncpy(gSignalLogPath, path.constData(), sizeof(gSignalLogPath) - 1);
    gSignalLogPath[sizeof(gSignalLogPath) - 1] = '\0';
    std::memset(gAltStack, 0, sizeof(gAltStack));

    stack_t ss{};
    ss.ss_sp = gAltStack;
    ss.ss_size = sizeof(gAltStack);
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);

    gPreviousTerminate = std::set_terminate(onTerminate);

    for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE, SIGTRAP}) {
        struct sigaction sa {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
        if (::sigaction(sig, &sa, nullptr) != 0) ::signal(sig, onFatalSignal);
    }
    // backtrace() loads its unwinder lazily; do it now, not inside a signal handler.
    ::backtrace(gBacktrace, 1);

    Logger::crash().notice("CrashReporter installed (logs: {})", pub(dir));
}

}  // namespace mb
