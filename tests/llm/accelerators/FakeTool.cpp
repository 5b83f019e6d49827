/*
 * Writes a shell script in place of a command-line tool and reads back what each run of it was
 * given, next to helpers for a temporary folder and for waiting on processes. Installing a script
 * clears the earlier records. Each run then raises a counter and saves its arguments, environment
 * and input in files ending in that number, which the readers take as the call number, starting at
 * 1.
 */
#include "FakeTool.h"

#include "platform/process/ProcessTable.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QUuid>

namespace mb::test {

FakeTool::FakeTool(QString name)
    : name_(std::move(name)),
      path_(testHome() + QStringLiteral("/.local/bin/") + name_),
      folder_(testHome() + QStringLiteral("/fake-") + name_) {}

void FakeTool::install(const QString& body) const {
    QDir().mkpath(QFileInfo(path_).path());
    // Removing the folder also removes the counter, so the next run is call 1 again.
    QDir(folder_).removeRecursively();
    // The recording comes before the body, so a body that exits early is still counted. Arguments
    // are separated by NUL because they may hold spaces or line breaks. Reading standard input to
    // its end means the body starts only after the caller has closed it. The body is added after
    // arg(), so a %1 inside it is left alone.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "d=\"%1\"\n"
                               "mkdir -p \"$d\"\n"
                               "n=$(( $(cat \"$d/count\" 2>/dev/null || echo 0) + 1 ))\n"
                               "echo $n > \"$d/count\"\n"
                               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.$n\"\n"
                               "cat /proc/$$/environ > \"$d/env.$n\"\n"
                               "cat > \"$d/stdin.$n\"\n"
                               "out=; prev=\n"
                               "for a in \"$@\"; do [ \"$prev\" = \"-o\" ] && out=\"$a\"; prev=\"$a\"; done\n")
                               .arg(folder_) +
                           body + QLatin1Char('\n');
    writeFile(path_, script.toUtf8());
    QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Empty text converts to 0, so a tool that has not run since it was installed counts as 0 calls.
int FakeTool::calls() const { return readFile(folder_ + QStringLiteral("/count")).trimmed().toInt(); }

static QStringList splitNul(const QByteArray& bytes) {
    QStringList out;
    for (const QByteArray& part : bytes.split('\0')) out.append(QString::fromUtf8(part));
    // Every item ends in NUL, so the split leaves one empty part at the end. Only that one is
    // dropped: "a\0\0" still gives "a" and an empty argument.
    if (!out.isEmpty() && out.last().isEmpty()) out.removeLast();
    return out;
}

QStringList FakeTool::arguments(int call) const {
    return splitNul(readFile(folder_ + QStringLiteral("/args.%1").arg(call)));
}

QStringList FakeTool::environment(int call) const {
    return splitNul(readFile(folder_ + QStringLiteral("/env.%1").arg(call)));
}

QByteArray FakeTool::standardInput(int call) const { return readFile(folder_ + QStringLiteral("/stdin.%1").arg(call)); }

// The flag tells an unset TMPDIR from an empty one, so the destructor can restore either.
TemporaryFolderScope::TemporaryFolderScope()
    : previous_(qgetenv("TMPDIR")), hadPrevious_(qEnvironmentVariableIsSet("TMPDIR")) {
    path_ = testHome() + QStringLiteral("/tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path_);
    // The environment belongs to the whole process, so two of these scopes must be nested, not
    // overlapped.
    qputenv("TMPDIR", path_.toLocal8Bit());
}

TemporaryFolderScope::~TemporaryFolderScope() {
    if (hadPrevious_)
        qputenv("TMPDIR", previous_);
    else
        qunsetenv("TMPDIR");
    QDir(path_).removeRecursively();
}

QStringList TemporaryFolderScope::entries() const {
    // Hidden and System bring in dot files, sockets and broken links, so such leftovers are
    // reported as well.
    return QDir(path_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool processIsGone(int32_t pid) {
    // A signal is delivered a moment after kill() returns, so give it time to land.
    for (int i = 0; i < 1000; ++i) {
        const auto st = ProcessTable::stat(pid);
        if (!st || st->isZombie()) return true;
        QThread::msleep(10);
    }
    return false;
}

int32_t waitForPidFile(const QString& path) {
    for (int i = 0; i < 1000; ++i) {
        const QByteArray text = readFile(path).trimmed();
        if (!text.isEmpty()) return text.toInt();
        QThread::msleep(10);
    }
    // No child has pid 0, so callers can take it as a failed wait.
    return 0;
}

}  // namespace mb::test
