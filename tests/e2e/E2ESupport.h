#pragma once

#include "history/TranscriptionHistory.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace mb::test {

// A home folder of its own for the program under test: its settings, its model storage,
// its history and its logs live there, and nothing of the test's own process leaks in.
class ProgramHome {
public:
    ProgramHome();

    QString path() const { return dir_.path(); }
    QString configFolder() const;
    QString dataFolder() const;
    QString stateFolder() const;
    QString historyFile() const;

    // Onboarding done, the Whisper engine with the tiny variant, English, raw text, no sounds.
    void writeSettings(const QJsonObject& extra = {});
    // A random model of the tiny variant's file name where the model storage looks for it.
    // `quick`: every window's text ends after a token or two (end of text outweighs every other
    // token), so that a session's chunks are transcribed faster than they come even on a busy
    // two-core machine; the random model's own output runs to the length limit at each
    // temperature, seconds per chunk there.
    void writeRandomWhisperModel(bool quick = false);
    void writeHistoryFile(const QByteArray& bytes);
    // The entries of history.json; empty when it is missing or unreadable.
    QList<TranscriptionHistory::Entry> historyEntries() const;
    QStringList historyBackups() const;

private:
    QTemporaryDir dir_;
};

// The built program running in a home of its own; terminated (as by SIGTERM) when it goes.
class RunningProgram {
public:
    // The hub is unreachable unless `hub` names one. The variables of `session` (a desktop
    // session's bus, compositor and desktop name) replace the test's own.
    explicit RunningProgram(const ProgramHome& home, const QString& hub = {},
                            const QProcessEnvironment& session = {});
    ~RunningProgram();

    // What the program wrote to its standard output and error so far.
    QString output();
    // Its log file, every level.
    QString log() const;
    // Until the fragment stands in the log `times` times (a home's log keeps earlier runs).
    bool waitForLog(const QString& fragment, int timeoutMs, int times = 1);
    // Sends the signal and waits for the program to end; false when it is still running.
    bool endBySignal(int signal, int timeoutMs);

private:
    QString logFile_;
    QProcess process_;
    QByteArray collected_;
};

// `murmurbridge --key <id> down|up`, run as a desktop's shortcut runs it, for the program in
// `home`; whether it handed the key over.
bool sendCommandLineKey(const ProgramHome& home, const char* id, const char* state);

}  // namespace mb::test
