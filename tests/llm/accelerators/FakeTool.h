#pragma once

#include "llm/accelerators/LocalCLIProcess.h"

#include <QString>
#include <QStringList>

namespace mb::test {

// A stand-in for a command-line tool: a shell script at <home>/.local/bin/<name>. The child
// sees only a handful of variables, so the script records each call's arguments,
// environment and standard input under <home>/fake-<name>/ and then runs the body the test
// gave it ("$d" is that folder, "$n" the call number, "$out" the file after "-o").
class FakeTool {
public:
    explicit FakeTool(QString name);

    const QString& path() const { return path_; }
    void install(const QString& body) const;
    int calls() const;
    QStringList arguments(int call) const;
    QStringList environment(int call) const;  // "NAME=value", in the order the child had them
    QByteArray standardInput(int call) const;
    // The folder where the script records its calls.
    const QString& folder() const { return folder_; }

private:
    QString name_;
    QString path_;
    QString folder_;
};

// The per-test temporary folder that TMPDIR points at while the fixture lives, so run
// folders and probe files of one test are its own.
class TemporaryFolderScope {
public:
    TemporaryFolderScope();
    ~TemporaryFolderScope();
    const QString& path() const { return path_; }
    // Entries left in it (names).
    QStringList entries() const;

private:
    QByteArray previous_;
    bool hadPrevious_ = false;
    QString path_;
};

// Whether the process is gone (or only a zombie waiting to be collected), allowing up to
// about 10 s for a signal sent just before to take effect.
bool processIsGone(int32_t pid);
// Reads a pid the script wrote (through a rename, so never half), waiting up to about 10 s.
int32_t waitForPidFile(const QString& path);

}  // namespace mb::test
