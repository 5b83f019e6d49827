/*
 * Runs a command-line tool for a short status answer, tests paths for executability, sweeps
 * leftovers from a temporary folder and feeds network changes into a shared snapshot. A probe's
 * child writes into a temporary file, which is read by path only after the child has exited and is
 * then removed. The sweep finds such files by name, so the name built in probe() and the sweep's
 * patterns must change together.
 */
#include "llm/accelerators/LocalCLIProcess.h"

#include "platform/log/Logger.h"
#include "platform/network/NetworkPathMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb {

namespace LocalCLIProcess {

namespace {

const QString kUuidPattern =
    QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

QString readProbeOutput(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // One byte past the cap tells an answer that exactly fills it from a longer one.
    const QByteArray bytes = f.read(answerCapBytes + 1);
    // More than the cap is not a status answer.
    if (bytes.size() > answerCapBytes) return {};
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has to be asked after it.
    // Invalid UTF-8 gives a null string, not a partly decoded answer.
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

}  // namespace

LocalCLIProbeResult probe(const QString& executablePath, const QStringList& arguments,
                          const CLIEnvironment& environment, std::chrono::nanoseconds timeout) {
    const QString outputPath = QDir::tempPath() + QStringLiteral("/cli-probe-") +
                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".txt");
    LocalCLIProbeResult result;
    std::unique_ptr<ChildProcess> child;
    // O_EXCL refuses a path that already exists, and 0600 limits the file to this user. If the
    // open fails, child stays null and the probe ends like a failed launch.
    const int fd = ::open(QFile::encodeName(outputPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ChildProcess::Launch launch;
        launch.executable = executablePath;
        launch.arguments = arguments;
        launch.environment = environment;
        launch.standardOutput = fd;
        try {
            child = ChildProcess::start(launch);
        } catch (const ChildProcessLaunchError&) {
        }
        ::close(fd);
    }
    if (!child) {
        Logger::api().info("Local CLI probe failed to launch — treating as unavailable");
    } else if (!waitForExit(*child, timeout)) {
        Logger::api().error("Local CLI probe exceeded its deadline — terminating");
        stopProcess(*child, child->pid());
        result.timedOut = true;
    } else {
        result.output = readProbeOutput(outputPath);
        result.status = child->isRunning() ? -1 : child->terminationStatus();
    }
    removeTemporaryItem(outputPath);
    return result;
}

bool isExecutable(const QString& path) {
    const QFileInfo info(path);
    // Directories can carry the execute bit too, hence the isFile() test.
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

void removeLeftoverRunItems(const QString& temporaryFolder) {
    static const QRegularExpression runFolder(
        QStringLiteral("^(claude-code|codex)-%1$").arg(kUuidPattern));
    static const QRegularExpression probeFile(QStringLiteral("^cli-probe-%1\\.txt$").arg(kUuidPattern));
    const QDir dir(temporaryFolder);
    for (const QString& name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool isRunFolder = runFolder.match(name).hasMatch();
        if (!isRunFolder && !probeFile.match(name).hasMatch()) continue;
        const QString path = dir.filePath(name);
        struct stat st {};
        // lstat describes the entry itself, so a symbolic link with a matching name fails the type
        // test below and is left alone.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || st.st_uid != ::getuid()) continue;
        if (isRunFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        removeTemporaryItem(path);
    }
}

NetworkSnapshot& NetworkSnapshot::shared() {
    static NetworkSnapshot* snapshot = new NetworkSnapshot;  // lives as long as the process
    return *snapshot;
}

NetworkSnapshot::~NetworkSnapshot() = default;

void NetworkSnapshot::start(std::unique_ptr<NetworkPathMonitor> monitor) {
    // A null monitor is turned away before the flag is set, so a later start can still succeed;
    // the exchange lets just one caller install its monitor.
    if (!monitor || started_.exchange(true)) return;
    monitor_ = std::move(monitor);
    QObject::connect(monitor_.get(), &NetworkPathMonitor::pathUpdated, monitor_.get(),
                     [this](bool satisfied) { update(satisfied); });
}

void NetworkSnapshot::start() {
    if (!started_.load()) start(NetworkPathMonitor::createSystem());
}

}  // namespace LocalCLIProcess

}  // namespace mb
