/*
 * Runs a command-line tool as a child process fed from a private folder. A run creates the folder
 * and its files, launches the child, polls it until it ends or must be stopped, then reads the
 * answer and error files and deletes the folder. Blocking steps go to the background pool, while
 * the coroutine itself only waits between polls. Responsibility for the folder passes from the
 * set-up to the coroutine and then to the collection, so each way out has one owner that removes
 * it. The remaining functions find the tool and build its reduced environment, passing over places
 * that other accounts can change.
 */
#include "llm/accelerators/LocalCLIProcess.h"

#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/accelerators/CodexCLILLMEngine.h"
#include "llm/accelerators/LocalCLIProcessError.h"
#include "platform/async/BackgroundPool.h"
#include "platform/log/Logger.h"
#include "platform/text/Graphemes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSet>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace mb {

namespace LocalCLIProcess {

namespace {

const QStringList& copiedVariables() {
    static const QStringList names{QStringLiteral("HOME"), QStringLiteral("USER"), QStringLiteral("LOGNAME"),
                                   QStringLiteral("TMPDIR"), QStringLiteral("LANG")};
    return names;
}

// Already joined with colons, so it is appended to a folder list as a single element.
const QString kPathTail = QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin");

// Logged once per process for each folder or file passed over, not at every lookup.
void noteRefused(const QString& path) {
    static std::mutex lock;
    static QSet<QString> noted;
    {
        // The lock covers just the set, which several threads may reach; the log line is written
        // after it is released.
        const std::lock_guard<std::mutex> guard(lock);
        if (noted.contains(path)) return;
        noted.insert(path);
    }
    Logger::api().warning("Command-line tools: {} is not used — another account can change it", pubRedacted(path));
}

[[noreturn]] void throwFileError(int code, const QString& what) {
    throw std::system_error(code, std::generic_category(), what.toStdString());
}

// Opens with O_CLOEXEC so that no descriptor of a run leaks into another run's child.
int openFile(const QString& path, int flags, mode_t mode = 0) {
    int fd;
    // A signal can interrupt the call before it opens anything, so it is simply repeated. Any
    // other failure leaves errno set for the caller to report.
    do {
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Sole owner of a file descriptor, closed on destruction; -1 stands for none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // After the swap the source holds the old descriptor and closes it in its own destructor.
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// One write may take only part of the data. With 10000 bytes, if the first call takes 4096, the
// next starts at offset 4096 with 5904 left. Empty input succeeds without a write.
bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Created with 0600 as it is opened, written, then renamed into place.
void writePromptFile(const QString& path, const QByteArray& bytes) {
    const QString temporary = path + QStringLiteral(".partial");
    // O_EXCL makes the call fail if the name already exists, even as a link, so the prompt never
    // goes into a file somebody else prepared.
    Fd fd(openFile(temporary, O_WRONLY | O_CREAT | O_EXCL, 0600));
    if (fd.get() < 0) throwFileError(errno, QStringLiteral("cannot create the prompt file"));
    if (!writeAll(fd.get(), bytes)) {
        // Saved before the unlink, which may overwrite errno. A write that returns 0 need not set
        // errno, so EIO stands in when it is zero.
        const int code = errno ? errno : EIO;
        ::unlink(QFile::encodeName(temporary).constData());
        throwFileError(code, QStringLiteral("cannot write the prompt file"));
    }
    // A rename within one folder is atomic, so the final name never refers to a half-written
    // prompt.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        const int code = errno;
        ::unlink(QFile::encodeName(temporary).constData());
        throwFileError(code, QStringLiteral("cannot place the prompt file"));
    }
}

// The stateless flag makes a sequence cut off at the end count as an error instead of being held
// back for a next call. One bad byte therefore rejects the whole text.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

QByteArray readAtMost(const QString& path, qint64 limit, bool* opened) {
    QFile f(path);
    *opened = f.open(QIODevice::ReadOnly);
    if (!*opened) return {};
    return f.read(limit);  // a read error gives no data
}

// Whoever holds this must see to the removal of the folder, since nothing here does so by itself.
struct PreparedRun {
    QString folder;
    QString answerFile;
    QString errorFile;
    std::shared_ptr<ChildProcess> child;
};

// Removes the folder unless the set-up got through.
class FolderGuard {
public:
    explicit FolderGuard(QString folder) : folder_(std::move(folder)) {}
    ~FolderGuard() {
        if (!folder_.isEmpty()) removeTemporaryItem(folder_);
    }
    // The empty path disarms the destructor.
    void keep() { folder_.clear(); }

private:
    QString folder_;
};

PreparedRun prepareAndLaunch(const QString& executablePath, const CLIEnvironment& environment, const QString& prompt,
                             const ArgumentBuilder& arguments, const QString& folderPrefix,
                             bool discardsStandardOutput) {
    const QString base = QDir::tempPath();
    QDir().mkpath(base);
    // The name is the prefix, a dash and an upper-case UUID without braces. The start-up removal
    // of leftovers recognises runs by their exact names, so a change of format has to be made
    // there too.
    const QString folder = base + QLatin1Char('/') + folderPrefix + QLatin1Char('-') +
                           QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // mkdir fails on an existing name, so the folder is always new, and mode 0700 keeps other
    // accounts out of it.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throwFileError(errno, QStringLiteral("cannot create the run folder"));
    // Armed as soon as the folder exists, so that any throw below removes it together with the
    // prompt.
    FolderGuard guard(folder);

    const QString cwd = folder + QStringLiteral("/cwd");
    if (::mkdir(QFile::encodeName(cwd).constData(), 0700) != 0)
        throwFileError(errno, QStringLiteral("cannot create the working folder"));
    const QString promptFile = folder + QStringLiteral("/prompt.txt");
    writePromptFile(promptFile, prompt.toUtf8());
    const QString answerFile = folder + QStringLiteral("/out.txt");
    const QString errorFile = folder + QStringLiteral("/err.txt");
    // A failed creation shows when the streams are opened below.
    for (const QString& f : {answerFile, errorFile}) Fd(openFile(f, O_WRONLY | O_CREAT | O_EXCL, 0600));

    Fd input(openFile(promptFile, O_RDONLY));
    if (input.get() < 0) throwFileError(errno, QStringLiteral("cannot open the prompt file"));
    Fd output;
    // When standard output is discarded, the answer file stays empty unless the tool writes to it
    // itself through the path it gets in its arguments.
    if (!discardsStandardOutput) {
        output = Fd(openFile(answerFile, O_WRONLY));
        if (output.get() < 0) throwFileError(errno, QStringLiteral("cannot open the answer file"));
    }
    Fd error(openFile(errorFile, O_WRONLY));
    if (error.get() < 0) throwFileError(errno, QStringLiteral("cannot open the error file"));

    ChildProcess::Launch launch;
    launch.executable = executablePath;
    // The builder is called this late because both paths exist only for this run.
    launch.arguments = arguments(cwd, answerFile);
    launch.environment = environment;
    launch.workingDirectory = cwd;
    launch.standardInput = input.get();
    launch.standardOutput = output.get();
    launch.standardError = error.get();
    PreparedRun run;
    try {
        run.child = ChildProcess::start(launch);
    } catch (const ChildProcessLaunchError& e) {
        Logger::api().error("Local CLI failed to launch: {} {} {}", pub(ChildProcessLaunchError::domain()), e.code(),
                            priv(e.description()));
        throw LocalCLIProcessError::launchFailed(e.description());
    }
    // The child now uses the folder, so removing it passes to the caller along with the returned
    // run.
    guard.keep();
    run.folder = folder;
    run.answerFile = answerFile;
    run.errorFile = errorFile;
    return run;
}

// Reads what the child left and removes the folder on every way out, including the throw for an
// answer over the cap. The caller must have waited for or stopped the child first.
LocalCLIRunResult collect(const PreparedRun& run, bool timedOut) {
    FolderGuard guard(run.folder);
    LocalCLIRunResult result;
    result.output = readCappedOutput(run.answerFile);
    // Even a staged stop may leave the child running, and then there is no termination status to
    // ask for.
    result.status = run.child->isRunning() ? -1 : run.child->terminationStatus();
    QFile errorFile(run.errorFile);
    const QByteArray err = errorFile.open(QIODevice::ReadOnly) ? errorFile.readAll() : QByteArray();
    // The tail is counted in whole characters as a reader sees them, not in bytes. Error output
    // that is not valid UTF-8 gives an empty tail.
    result.stderrTail = Graphemes::suffix(decodeUtf8(err).value_or(QString()), stderrTailCharacters);
    result.timedOut = timedOut;
    return result;
}

}  // namespace

const QString& claudeSystemPrompt() {
    static const QString prompt = QStringLiteral(
        "You are a text post-processor inside a dictation app. You have no tools and must not attempt to use any. "
        "Read the single message you are given and answer with the requested result text only — no preamble, no "
        "commentary, no explanation of what you did.");
    return prompt;
}

namespace {

// Answers false when the child ended by itself and true when it had to be stopped, whether for the
// deadline or a cancellation; the caller tells these two apart by the token.
QCoro::Task<bool> watch(std::shared_ptr<ChildProcess> child, std::chrono::nanoseconds timeout,
                        CancellationToken cancellation, AsyncClock clock) {
    const auto deadline = clock.now() + timeout;
    const int32_t pid = child->pid();
    for (;;) {
        // Tested before the deadline, so a child that finished during the last sleep counts as
        // finished, not as timed out.
        if (!child->isRunning()) co_return false;
        // The deadline is noticed only at a poll. With a timeout of 120 ms and polls at about 0,
        // 50, 100 and 150 ms, the stop begins at about 150 ms.
        if (cancellation.isCancelled() || clock.now() >= deadline) break;
        // The token is checked at each poll rather than cutting the sleep, so the watch
        // always resumes on its own thread.
        if (!co_await clock.sleepUntil(clock.now() + pollInterval, CancellationToken())) break;
    }
    // The staged stop can block for over a second, so it goes to the pool. The shared pointer in
    // the closure keeps the child alive meanwhile.
    auto stop = [child, pid] { stopProcess(*child, pid); };
    co_await runInBackground(std::move(stop));
    co_return true;
}

// Parameters are taken by value because the coroutine outlives the call that starts it, and
// references to the caller's objects could dangle across a suspension.
QCoro::Task<LocalCLIRunResult> runChild(QString executablePath, CLIEnvironment environment, QString prompt,
                                        ArgumentBuilder arguments, std::chrono::nanoseconds timeout,
                                        QString folderPrefix, bool discardsStandardOutput,
                                        CancellationToken cancellation, AsyncClock clock) {
    // Jobs go to the pool as named values: this compiler destroys a capturing temporary
    // inside a co_await twice.
    auto launch = [=] {
        return prepareAndLaunch(executablePath, environment, prompt, arguments, folderPrefix, discardsStandardOutput);
    };
    // If the set-up throws, it has already removed its folder, so the exception can pass straight
    // through.
    const PreparedRun prepared = co_await runInBackground(std::move(launch));
    bool stopped = false;
    // A catch handler may not contain co_await, so the exception is stored here and the clean-up
    // runs after the block.
    std::exception_ptr watchError;
    try {
        stopped = co_await watch(prepared.child, timeout, cancellation, clock);
    } catch (...) {
        watchError = std::current_exception();
    }
    if (watchError) {
        // Nothing may stay behind, whatever broke the watch.
        auto cleanUp = [prepared] {
            if (prepared.child->isRunning()) stopProcess(*prepared.child, prepared.child->pid());
            removeTemporaryItem(prepared.folder);
        };
        co_await runInBackground(std::move(cleanUp));
        std::rethrow_exception(watchError);
    }
    // Checked separately from the watch's answer: a child that ended by itself just before the
    // cancellation was seen still leads to CancellationError, and its answer is dropped. By now
    // the child has ended or been through the stop, so the folder can go.
    if (cancellation.isCancelled()) {
        auto remove = [folder = prepared.folder] { removeTemporaryItem(folder); };
        co_await runInBackground(std::move(remove));
        throw CancellationError();
    }
    // From here the collection owns the folder, and its exceptions reach the caller of the run.
    auto collection = [prepared, stopped] { return collect(prepared, stopped); };
    co_return co_await runInBackground(std::move(collection));
}

}  // namespace

// The coroutines get their arguments as named values: this compiler destroys a temporary
// handed straight to a coroutine twice.
QCoro::Task<LocalCLIRunResult> run(QString executablePath, CLIEnvironment environment, QString prompt,
                                   ArgumentBuilder arguments, std::chrono::nanoseconds timeout, QString folderPrefix,
                                   bool discardsStandardOutput, CancellationToken cancellation, AsyncClock clock) {
    return runChild(std::move(executablePath), std::move(environment), std::move(prompt), std::move(arguments), timeout,
                    std::move(folderPrefix), discardsStandardOutput, std::move(cancellation), std::move(clock));
}

QCoro::Task<LocalCLIRunResult> runClaudeCode(QString executablePath, CLIEnvironment environment, QString prompt,
                                             QString model, std::chrono::nanoseconds timeout, QString folderPrefix,
                                             bool discardsStandardOutput, CancellationToken cancellation) {
    // Neither path is used, since these arguments depend only on the model and the fixed system
    // prompt.
    ArgumentBuilder arguments = [model](const QString&, const QString&) {
        return ClaudeCodeCLILLMEngine::arguments(model, claudeSystemPrompt());
    };
    return run(std::move(executablePath), std::move(environment), std::move(prompt), std::move(arguments), timeout,
               std::move(folderPrefix), discardsStandardOutput, std::move(cancellation));
}

QCoro::Task<LocalCLIRunResult> runCodex(QString executablePath, CLIEnvironment environment, QString prompt,
                                        QString model, std::chrono::nanoseconds timeout, QString folderPrefix,
                                        bool discardsStandardOutput, CancellationToken cancellation) {
    // The model is captured by value because the builder runs later, on the pool, after this
    // function has returned.
    ArgumentBuilder arguments = [model](const QString& workingFolderPath, const QString& answerFilePath) {
        return CodexCLILLMEngine::arguments(model, workingFolderPath, answerFilePath);
    };
    return run(std::move(executablePath), std::move(environment), std::move(prompt), std::move(arguments), timeout,
               std::move(folderPrefix), discardsStandardOutput, std::move(cancellation));
}

QStringList searchPath(const QString& executablePath, const QString& home) {
    const QFileInfo info(executablePath);
    const QString canonical = info.canonicalFilePath();
    // A tool is often a link into a package folder, whose helpers may sit beside the real file;
    // hence both the link's folder and the target's. If the path does not resolve, the first
    // folder is repeated and then dropped as a duplicate.
    const QStringList candidates = QStringList{info.path(), canonical.isEmpty() ? info.path() : QFileInfo(canonical).path(),
                                               home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.volta/bin"),
                                               home + QStringLiteral("/.bun/bin")} +
                                   sharedToolFolders();
    QStringList folders;
    for (const QString& c : candidates) {
        // Only accepted folders are compared, so a refused one listed twice is judged twice, but
        // it is logged just once.
        if (folders.contains(c)) continue;
        if (changeableByOthers(c)) {
            noteRefused(c);
            continue;
        }
        folders.append(c);
    }
    return folders;
}

const QStringList& sharedToolFolders() {
    static const QStringList folders{QStringLiteral("/opt/homebrew/bin"), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                                     QStringLiteral("/usr/local/bin")};
    return folders;
}

std::optional<QString> findTool(const QString& name, const QStringList& userFolders, const ExecutableTest& isExecutable,
                                const QStringList& laterCandidates) {
    QStringList candidates;
    for (const QString& folder : userFolders + sharedToolFolders()) candidates.append(folder + QLatin1Char('/') + name);
    candidates += laterCandidates;
    for (const QString& c : candidates) {
        // The cheap test comes first, so the ownership checks and their log line concern only
        // candidates that could run.
        if (!isExecutable(c)) continue;
        const QString canonical = QFileInfo(c).canonicalFilePath();
        // What runs, and the folders where it could be swapped for something else.
        QStringList judged{QFileInfo(c).path(), c};
        // For a link /usr/local/bin/tool to /opt/x/tool this judges /usr/local/bin, /opt/x and the
        // file itself, in that order. The file needs no second entry, as the check follows links.
        if (!canonical.isEmpty()) judged.insert(1, QFileInfo(canonical).path());
        const auto refused = std::find_if(judged.cbegin(), judged.cend(), changeableByOthers);
        // The path is returned as found, not resolved, so that the search path can later include
        // both folders.
        if (refused == judged.cend()) return c;
        // A refusal does not end the search; the next candidate may still qualify.
        noteRefused(*refused);
    }
    return std::nullopt;
}

bool changeableByOthers(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
    // A folder of this user with mode 0775 counts as changeable because of the group's write bit,
    // while a root-owned one with mode 0755 does not.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != ::getuid() && st.st_uid != 0);
}

CLIEnvironment childEnvironment(const CLIEnvironment& environment, const QStringList& folders) {
    CLIEnvironment child;
    // Variables are picked by name instead of filtered out, so an API key in the parent
    // environment does not reach the child.
    for (const QString& name : copiedVariables())
        if (const auto it = environment.constFind(name); it != environment.cend()) child.insert(name, it.value());
    QStringList path = folders;
    // The folders /a and /b give "/a:/b:" followed by the fixed tail, so the tool's own folders
    // win over the system's. The parent's PATH plays no part.
    path.append(kPathTail);
    child.insert(QStringLiteral("PATH"), path.join(QLatin1Char(':')));
    return child;
}

CLIEnvironment processEnvironment() {
    CLIEnvironment environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& name : system.keys()) environment.insert(name, system.value(name));
    return environment;
}

QString homeDirectory() { return QDir::homePath(); }

QCoro::Task<bool> waitForExitOrDeadline(std::shared_ptr<ChildProcess> child, std::chrono::nanoseconds timeout,
                                        CancellationToken cancellation, AsyncClock clock) {
    return watch(std::move(child), timeout, std::move(cancellation), std::move(clock));
}

QString readCappedOutput(const QString& path) {
    bool opened = false;
    // Asks for one byte more than the cap, which shows an excess without loading a huge file.
    // Exactly 1048576 bytes pass; anything larger is rejected and reported as 1048577.
    const QByteArray bytes = readAtMost(path, answerCapBytes + 1, &opened);
    if (!opened) return {};
    if (bytes.size() > answerCapBytes) {
        Logger::api().error("Local CLI output exceeded {} bytes — rejected", answerCapBytes);
        throw LocalCLIProcessError::outputTooLarge(bytes.size());
    }
    // Text that is not valid UTF-8 becomes an empty answer, not an error.
    return decodeUtf8(bytes).value_or(QString()).trimmed();
}

void removeTemporaryItem(const QString& path) {
    const QFileInfo info(path);
    // A link to a folder also counts as a folder, so links are excluded here; the link itself is
    // removed and the contents of its target stay.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

}  // namespace LocalCLIProcess

}  // namespace mb
