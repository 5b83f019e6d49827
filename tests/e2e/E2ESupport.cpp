#include "E2ESupport.h"
#include "support/TestSupport.h"

#include "platform/stores/StoreFileQuarantine.h"
#include "platform/xsupport/X11TestSupport.h"
#include "runtimes/whisper/WhisperModelWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <csignal>

namespace mb::test {

ProgramHome::ProgramHome() {
    for (const QString& sub : {QStringLiteral(".config"), QStringLiteral(".local/share"), QStringLiteral(".local/state"),
                               QStringLiteral(".cache"), QStringLiteral("runtime")})
        QDir(dir_.path()).mkpath(sub);
    QFile::setPermissions(dir_.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString ProgramHome::configFolder() const { return dir_.filePath(QStringLiteral(".config/Murmurbridge")); }
QString ProgramHome::dataFolder() const { return dir_.filePath(QStringLiteral(".local/share/Murmurbridge")); }
QString ProgramHome::stateFolder() const { return dir_.filePath(QStringLiteral(".local/state/Murmurbridge")); }
QString ProgramHome::historyFile() const { return dataFolder() + QStringLiteral("/history.json"); }

void ProgramHome::writeSettings(const QJsonObject& extra) {
    QJsonObject settings{
        {QStringLiteral("onboardingCompleted"), true},
        {QStringLiteral("activeWhisperModel"), QStringLiteral("openai_whisper-tiny")},
        {QStringLiteral("sttEngineOverride"), QStringLiteral("whisper")},
        {QStringLiteral("inputLanguage"), QStringLiteral("en")},
        {QStringLiteral("activeFormatID"), QStringLiteral("raw")},
        {QStringLiteral("lastQuickFormatID"), QStringLiteral("raw")},
        // An installation past its one-time format migrations, which would pick the format anew.
        {QStringLiteral("formatMigrationDone"), true},
        {QStringLiteral("translateUnificationMigrationDone"), true},
        {QStringLiteral("soundFeedbackEnabled"), false},
        {QStringLiteral("hotkeyKeyCode"), 61},
        {QStringLiteral("hotkeyName"), QStringLiteral("Right Option")},
    };
    for (auto it = extra.begin(); it != extra.end(); ++it) settings.insert(it.key(), it.value());
    QDir().mkpath(configFolder());
    QFile f(configFolder() + QStringLiteral("/settings.json"));
    if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(settings).toJson());
}

void ProgramHome::writeRandomWhisperModel(bool quick) {
    const QString folder = dataFolder() + QStringLiteral("/huggingface/models/ggerganov/whisper.cpp/openai_whisper-tiny");
    QDir().mkpath(folder);
    WhisperModelWriter model(whisperHyperParameters(64, 2, 2, 2), 7, 0.2f,
                             [](const std::string&) { return ggml::GgmlType::f16; });
    if (quick) {
        // The last norm hands the output projection ones, so each logit is its token's row sum:
        // end of text's row of ones (64) stands about ten spreads above the random rows.
        constexpr int64_t endOfText = 50257;
        model.find("decoder.ln.weight")->constant = 0.0f;
        model.find("decoder.ln.bias")->constant = 1.0f;
        model.find("decoder.token_embedding.weight")->rowConstants[endOfText] = 1.0f;
    }
    model.write((folder + QStringLiteral("/ggml-tiny.bin")).toStdString());
}

void ProgramHome::writeHistoryFile(const QByteArray& bytes) {
    QDir().mkpath(dataFolder());
    QFile f(historyFile());
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

QList<TranscriptionHistory::Entry> ProgramHome::historyEntries() const {
    QFile f(historyFile());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString error;
    return TranscriptionHistory::decodeEntries(f.readAll(), error).value_or(QList<TranscriptionHistory::Entry>{});
}

QStringList ProgramHome::historyBackups() const { return storeBackupFiles(historyFile()); }

RunningProgram::RunningProgram(const ProgramHome& home, const QString& hub, const QProcessEnvironment& session)
    : logFile_(home.stateFolder() + QStringLiteral("/Logs/murmurbridge.log")) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : session.keys()) env.insert(name, session.value(name));
    // Without the test runner's mark the program boots its engines and types for real.
    env.remove(QStringLiteral("MB_TEST_HOME"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/.local/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("MURMURBRIDGE_LOG_PRIVATE"), QStringLiteral("1"));
    // Without a hub of the test's, no download can reach anything.
    env.insert(QStringLiteral("HF_ENDPOINT"), hub.isEmpty() ? QStringLiteral("http://127.0.0.1:9") : hub);
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(mb::test::buildPath(u"/bin/murmurbridge"), {});
    process_.waitForStarted(10000);
}

RunningProgram::~RunningProgram() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QString RunningProgram::output() {
    collected_ += process_.readAll();
    return QString::fromUtf8(collected_);
}

QString RunningProgram::log() const {
    QFile f(logFile_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

bool RunningProgram::endBySignal(int signal, int timeoutMs) {
    if (process_.state() == QProcess::NotRunning) return true;
    ::kill(pid_t(process_.processId()), signal);
    return process_.waitForFinished(timeoutMs);
}

bool RunningProgram::waitForLog(const QString& fragment, int timeoutMs, int times) {
    waitUntil([&] { return log().count(fragment) >= times || process_.state() == QProcess::NotRunning; }, timeoutMs);
    return log().count(fragment) >= times;
}

bool sendCommandLineKey(const ProgramHome& home, const char* id, const char* state) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MB_TEST_HOME"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/runtime"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(mb::test::buildPath(u"/bin/murmurbridge"),
            {QStringLiteral("--key"), QString::fromLatin1(id), QString::fromLatin1(state)});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace mb::test
