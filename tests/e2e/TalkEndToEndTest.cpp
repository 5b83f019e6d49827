// The built program, started as a user would start it, dictating into a window of this test:
// the Talk key is held with XTest while espeak-ng speech plays into the private sound
// server's sink, whose monitor is the program's microphone. Real capture, real hot keys, the
// real injector, and the real Whisper engine over a random model in the storage folder
// (its words are nonsense, but they are words the pipeline carries all the way).
#include "E2ESupport.h"

#include "audio/MeetingAudioBuffer.h"
#include "history/TranscriptionHistory.h"
#include "menubar/MenuDropdownView.h"
#include "platform/keys/KeyCode.h"
#include "platform/windows/FrontmostApplication.h"
#include "platform/xsupport/X11TestSupport.h"
#include "support/sound/TestSoundServer.h"
#include "support/TestSupport.h"
#include "ui/ThemeTokens.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <sys/stat.h>

namespace mb::test {
namespace {

class TalkEndToEnd : public SoundServerTest {
protected:
    void SetUp() override {
        MB_REQUIRE_X11();
        SoundServerTest::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"espeak-ng", "paplay"})
            if (!hasProgram(QString::fromLatin1(tool))) GTEST_SKIP() << tool << " is not installed (scripts/install-deps)";
    }
};

// The program's folders (config, data, state, runtime) and everything in them that group or
// others may read, as "path mode" lines.
QStringList sharedEntries(const ProgramHome& home) {
    QStringList paths;
    for (const QString& folder :
         {home.configFolder(), home.dataFolder(), home.stateFolder(), home.path() + QStringLiteral("/runtime")}) {
        paths << folder;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) paths << it.next();
    }
    QStringList shared;
    for (const QString& path : paths) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (st.st_mode & (S_IRGRP | S_IROTH))
            shared << QDir(home.path()).relativeFilePath(path) + QStringLiteral(" ") +
                          QString::number(st.st_mode & 07777, 8);
    }
    return shared;
}

// The built program's visible windows (WM_CLASS "murmurbridge"), where they are on screen.
QList<QRect> programWindows() {
    QList<QRect> places;
    const auto ids = runProgram(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                                 QStringLiteral("murmurbridge")});
    if (!ids) return places;
    for (const QByteArray& id : ids->split('\n')) {
        if (id.trimmed().isEmpty()) continue;
        const auto shell = runProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                                  QStringLiteral("--shell"), QString::fromLatin1(id.trimmed())});
        if (!shell) continue;
        QRect r;
        for (const QByteArray& line : shell->split('\n')) {
            const QList<QByteArray> kv = line.split('=');
            if (kv.size() != 2) continue;
            const int v = kv[1].toInt();
            if (kv[0] == "X") r.moveLeft(v);
            if (kv[0] == "Y") r.moveTop(v);
            if (kv[0] == "WIDTH") r.setWidth(v);
            if (kv[0] == "HEIGHT") r.setHeight(v);
        }
        places << r;
    }
    return places;
}

bool clickAt(QPoint p) {
    return runProgram(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(p.x()),
                                                  QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

// The bands of the popover's picture in the warning tint, top to bottom: the toast, the
// action banners and the recovery card show it at their left inner edge. Each with the box of
// its pixels in the accent colour at full strength and its widest run of warning pixels.
struct WarningBand {
    QRect accent;
    int warningRun = 0;
};
std::vector<WarningBand> warningBandsIn(const QRect& popover) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, popover.x(), popover.y(), popover.width(),
                                                                     popover.height()).toImage();
    shot.save(mb::test::buildPath(u"/e2e-recovery-menu.png"));  // for a person to look at
    const QColor background = ThemeTokens::background().light();
    QColor tint = ThemeTokens::warning().light();
    const auto mix = [&](int a, int b) { return int(std::lround(a * 0.1 + b * 0.9)); };
    tint = QColor(mix(tint.red(), background.red()), mix(tint.green(), background.green()),
                  mix(tint.blue(), background.blue()));
    const QColor accent = ThemeTokens::accent().light();
    const QColor warning = ThemeTokens::warning().light();
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
               std::abs(a.blue() - b.blue()) <= 3;
    };
    const int edge = 12 + 4;
    std::vector<WarningBand> bands;
    bool inBand = false;
    for (int y = 0; y < shot.height(); ++y) {
        const bool tinted = near(shot.pixelColor(edge, y), tint);
        if (tinted && !inBand) bands.emplace_back();
        inBand = tinted;
        if (!tinted) continue;
        int run = 0;
        for (int x = edge; x < shot.width() - edge; ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (near(c, accent)) bands.back().accent |= QRect(x, y, 1, 1);
            run = near(c, warning) ? run + 1 : 0;
            bands.back().warningRun = std::max(bands.back().warningRun, run);
        }
    }
    return bands;
}

// Where the recovery card's Transcribe now button is in the popover, while it can be pressed
// and the rows hold still: the one patch of the accent colour at full strength on the card's
// warning tint (dimmed, while the program is not ready, it is not found). None while a toast
// stands above the rows, which move up as it goes: a band of the tint with no control in it,
// neither an accent button nor a warning one (its widest warning is its symbol). Both in one
// picture: a frame drawn before the rows were has neither.
std::optional<QPoint> transcribeButtonIn(const QRect& popover) {
    std::optional<QPoint> button;
    for (const WarningBand& band : warningBandsIn(popover)) {
        if (band.accent.isEmpty() && band.warningRun < 20) return std::nullopt;
        if (band.accent.width() >= 20 && band.accent.height() >= 8) button = popover.topLeft() + band.accent.center();
    }
    return button;
}

// Where the Save button of the session window's action bar is, in the window: the bar's
// plates from the right are Create Email (accent), Copy, then (past the Markdown menu) Save.
std::optional<QPoint> saveButtonIn(const QImage& shot) {
    const QRgb accent = qRgb(0x0A, 0x76, 0xE8);
    const QRgb plate = qRgb(0xE8, 0xE8, 0xE8);
    const int probe = shot.width() - 16 - 20;
    int top = -1;
    for (int y = shot.height() / 3; y < shot.height() && top < 0; ++y)
        if (shot.pixel(probe, y) == accent) top = y;
    if (top < 0) return std::nullopt;
    const int row = top + 3;  // inside the plates, above their labels
    int x = probe;
    const auto walk = [&](auto inside) {
        while (x > 0 && inside(shot.pixel(x, row))) --x;
    };
    walk([&](QRgb c) { return c == accent; });  // Create Email
    walk([&](QRgb c) { return c != plate; });
    walk([&](QRgb c) { return c == plate; });  // Copy
    walk([&](QRgb c) { return c != plate; });
    const int right = x;
    walk([&](QRgb c) { return c == plate; });  // Save
    if (right - x < 20) return std::nullopt;
    return QPoint((x + right) / 2, top + 12);
}

TEST_F(TalkEndToEnd, HoldingTheTalkKeyTypesTheSpeechIntoTheFocusedFieldAndFilesIt) {
    ProgramHome home;
    const mode_t testMask = ::umask(077);  // what the test plants is private too
    home.writeSettings();
    home.writeRandomWhisperModel();

    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("Please write this sentence into the field.")));

    QLineEdit field;
    field.resize(400, 40);
    ASSERT_TRUE(showFocused(field));

    // Started with no mask at all: the program itself keeps its files to the user.
    ::umask(0);
    RunningProgram program(home);
    ::umask(testMask);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();

    HeldKey talkKey(KeyCodes::rightOption);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000))
        << program.log().toStdString();
    ASSERT_TRUE(SoundServer::playAndWait(speech));
    settle(300);
    talkKey.release();

    ASSERT_TRUE(waitUntil([&] { return home.historyEntries().size() == 1; }, 60000)) << program.log().toStdString();
    const TranscriptionHistory::Entry entry = home.historyEntries().front();
    EXPECT_FALSE(entry.text.isEmpty());
    RecordProperty("dictated", entry.text.toStdString());
    EXPECT_EQ(entry.formatID, QStringLiteral("raw"));
    EXPECT_EQ(entry.language, QStringLiteral("en"));
    ASSERT_TRUE(waitUntil([&] { return field.text() == entry.text; }, 10000))
        << "field: " << field.text().toStdString() << "\nhistory: " << entry.text.toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("■ stopRecording: final transcription done")));

    // A crash leaves its report; nothing the run wrote is readable by anyone else.
    ASSERT_TRUE(program.endBySignal(SIGSEGV, 20000));
    EXPECT_TRUE(QFile::exists(home.stateFolder() + QStringLiteral("/Logs/signal-crash.log")));
    EXPECT_EQ(sharedEntries(home).join(QStringLiteral(", ")).toStdString(), "");
}

TEST_F(TalkEndToEnd, ACorruptHistoryIsSetAsideAndTheNextDictationIsStillKept) {
    ProgramHome home;
    home.writeSettings();
    home.writeRandomWhisperModel();
    home.writeHistoryFile(QByteArrayLiteral("[{\"id\": 42}]"));
    // A save an earlier run was killed in: complete, never renamed.
    const QString leftover = home.historyFile() + QStringLiteral(".Ab12Cd");
    {
        QFile f(leftover);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[]");
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("One more dictation after a broken file.")));
    QLineEdit field;
    ASSERT_TRUE(showFocused(field));

    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("Store history.json unreadable (")));
    EXPECT_TRUE(program.log().contains(QStringLiteral("Removed history.json.Ab12Cd, left by an interrupted save of history.json")));
    EXPECT_FALSE(QFile::exists(leftover));

    HeldKey talkKey(KeyCodes::rightOption);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000));
    ASSERT_TRUE(SoundServer::playAndWait(speech));
    settle(300);
    talkKey.release();

    ASSERT_TRUE(waitUntil([&] { return home.historyEntries().size() == 1; }, 60000)) << program.log().toStdString();
    const QStringList backups = home.historyBackups();
    ASSERT_EQ(backups.size(), 1);
    QFile backup(backups.front());
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), QByteArrayLiteral("[{\"id\": 42}]"));
}

// A session from fresh settings: F7 asks for the notice, which is ticked and confirmed with
// the keyboard; the session records into a private spill and transcribes chunks while speech
// plays. Killed outright, it leaves its audio on disk, and the next start offers it.
TEST_F(TalkEndToEnd, ASessionSpillsWhileItRecordsAndAKilledOneIsOfferedAtTheNextStart) {
    ProgramHome home;
    home.writeSettings();
    // Silence makes a chunk every 2.5 s, and the wait below needs the transcription to keep up.
    home.writeRandomWhisperModel(true);
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(
        speech, QStringLiteral("This meeting is being recorded. We pause here. And then we talk about the plan for the week.")));
    const QString spills = home.dataFolder() + QStringLiteral("/MeetingSpills");
    auto spillFiles = [&](const QString& pattern) { return QDir(spills).entryList({pattern}, QDir::Files); };

    {
        RunningProgram program(home);
        ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();
        {
            HeldKey sessionKey(KeyCodes::f7);
            ASSERT_TRUE(program.waitForLog(QStringLiteral("Recording notice shown"), 10000)) << program.log().toStdString();
        }
        settle(500);  // the sheet has the keyboard focus on its box
        strike(49);   // Space ticks the box
        settle(200);
        strike(36);   // Return is Continue
        ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startMeetingRecording: recorder started OK"), 20000))
            << program.log().toStdString();
        QElapsedTimer recording;
        recording.start();
        ASSERT_EQ(spillFiles(QStringLiteral("*.pcm")).size(), 1);
        const QString audio = spills + u'/' + spillFiles(QStringLiteral("*.pcm")).front();
        const QString side = MeetingAudioBuffer::sideFileURL(audio);
        for (const QString& file : {audio, side}) {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0) << file.toStdString();
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file.toStdString();
        }

        // The running session is only stopped by the key's release: held through the kill.
        HeldKey sessionKey(KeyCodes::f7);
        ASSERT_TRUE(SoundServer::playAndWait(speech));
        ASSERT_TRUE(SoundServer::playAndWait(speech));
        ASSERT_TRUE(program.waitForLog(QStringLiteral("🎙 meeting boundary ("), 30000)) << program.log().toStdString();
        ASSERT_TRUE(program.waitForLog(QStringLiteral("🎙 meeting ingest done"), 30000)) << program.log().toStdString();
        const qint64 before = QFileInfo(audio).size();
        const double recorded = double(recording.elapsed()) / 1000.0;
        ASSERT_TRUE(program.endBySignal(SIGKILL, 10000));
        sessionKey.release();
        // What the writer had written stays: the audio up to the kill, less at most what was
        // still on its way (a tap block and the writer's queue).
        const qint64 after = QFileInfo(audio).size();
        EXPECT_GE(after, before);
        EXPECT_EQ(after % 2, 0);
        EXPECT_NEAR(double(after) / 32000.0, recorded, 1.0) << "seconds on disk against seconds recorded";
        EXPECT_TRUE(QFile::exists(side));
    }

    const QString audio = spills + u'/' + spillFiles(QStringLiteral("*.pcm")).front();
    const qint64 spilled = QFileInfo(audio).size();
    QFile sideFile(MeetingAudioBuffer::sideFileURL(audio));
    ASSERT_TRUE(sideFile.open(QIODevice::ReadOnly));
    const QJsonObject side = QJsonDocument::fromJson(sideFile.readAll()).object();
    sideFile.close();

    // The recovery needs words to file a session, which the quick model never gives.
    home.writeRandomWhisperModel();
    RunningProgram again(home);
    ASSERT_TRUE(again.waitForLog(QStringLiteral("unfinished session recording(s) found on disk"), 60000))
        << again.log().toStdString();
    EXPECT_TRUE(again.log().contains(QStringLiteral("🎙 recovery: 1 unfinished session recording(s) found on disk")));
    ASSERT_TRUE(again.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << again.log().toStdString();

    // The menu opens from the tray's stand-in window and offers the recording.
    QRect standIn;
    ASSERT_TRUE(waitUntil([&] {
        for (const QRect& r : programWindows())
            if (r.width() == MenuDropdownView::menuWidth && r.height() < 100) standIn = r;
        return standIn.isValid();
    }, 10000)) << "no tray stand-in window";
    settle(1000);
    QRect popover;
    const auto findPopover = [&] {
        for (const QRect& r : programWindows())
            if (r.width() == MenuDropdownView::menuWidth && r.height() > 100) popover = r;
        return popover.isValid();
    };
    ASSERT_TRUE(clickAt(standIn.center()));
    ASSERT_TRUE(waitUntil(findPopover, 20000)) << "no menu after the click";
    // The start's toast ("Unfinished recordings found: …") stands above the rows for its 3 s,
    // and the rows move up as it goes: a click aimed before that lands on the row that moves
    // in under it. The user clicks once the toast has gone and the button is drawn.
    std::optional<QPoint> transcribe;
    ASSERT_TRUE(waitUntil([&] { return (transcribe = transcribeButtonIn(popover)).has_value(); }, 20000))
        << "the menu shows no unfinished recording, or its toast stays";
    ASSERT_TRUE(clickAt(*transcribe));
    ASSERT_TRUE(again.waitForLog(QStringLiteral("attached for recovery"), 20000)) << again.log().toStdString();
    RecordProperty("transcribeAt", (QString::number(transcribe->x()) + u',' + QString::number(transcribe->y())).toStdString());
    std::cerr << "popover " << popover.x() << "," << popover.y() << " " << popover.width() << "x" << popover.height()
              << " transcribe at " << transcribe->x() << "," << transcribe->y() << std::endl;

    if (!again.waitForLog(QStringLiteral("🎙 recovery: spill transcribed and filed"), 240000)) {
        QFile crash(home.stateFolder() + QStringLiteral("/Logs/signal-crash.log"));
        crash.open(QIODevice::ReadOnly);
        FAIL() << again.log().right(6000).toStdString() << "\n" << crash.readAll().toStdString();
    }
    QFile file(home.dataFolder() + QStringLiteral("/meetings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray sessions = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(sessions.size(), 1);
    const QJsonObject session = sessions.first().toObject();
    const QJsonObject metadata = session.value(QStringLiteral("sessionMetadata")).toObject();
    EXPECT_EQ(metadata.value(QStringLiteral("startedAt")), side.value(QStringLiteral("startedAt")));
    EXPECT_EQ(metadata.value(QStringLiteral("formatID")), side.value(QStringLiteral("formatID")));
    EXPECT_DOUBLE_EQ(session.value(QStringLiteral("durationSeconds")).toDouble(), double(spilled / 2) / 16000.0);
    const QString transcript = session.value(QStringLiteral("fullTranscript")).toString();
    EXPECT_FALSE(transcript.isEmpty());
    EXPECT_EQ(session.value(QStringLiteral("summary")).toString(), transcript) << "the notes are the transcript";
    const QStringList notReady{QStringLiteral("No local language model loaded — download a model in Settings."),
                               QStringLiteral("The language model is still loading — try summarizing again in a moment.")};
    const QString reason = session.value(QStringLiteral("failureReason")).toString();
    EXPECT_TRUE(reason.startsWith(notReady[0]) || reason.startsWith(notReady[1]))
        << session.value(QStringLiteral("failureReason")).toString().toStdString();
    EXPECT_TRUE(spillFiles(QStringLiteral("*.pcm")).isEmpty() && spillFiles(QStringLiteral("*.json")).isEmpty())
        << "the spill is gone";
}


// A session whose notice was accepted before: F7 held while speech with pauses plays, then
// let go. The stop stores the session in "meetings.json", deletes its spill and opens the
// session window, which summarises by itself (without a language model: the transcript,
// with the reason) and is saved with a click; without a diarization model the session
// says why it has no speaker labels.
TEST_F(TalkEndToEnd, ASessionStopsIntoAStoredSession) {
    if (!hasProgram(QStringLiteral("xdotool")) || !hasProgram(QStringLiteral("import")))
        GTEST_SKIP() << "needs xdotool and import (scripts/install-deps)";
    ProgramHome home;
    home.writeSettings({{QStringLiteral("recordingNoticeAcknowledgedAt"), QStringLiteral("2026-01-05T09:00:00.000Z")}});
    home.writeRandomWhisperModel();
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(
        speech, QStringLiteral("This meeting is being recorded. We pause here. And then we talk about the plan for the week.")));
    const QString spills = home.dataFolder() + QStringLiteral("/MeetingSpills");

    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();
    {
        HeldKey sessionKey(KeyCodes::f7);
        ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startMeetingRecording: recorder started OK"), 20000))
            << program.log().toStdString();
        ASSERT_TRUE(SoundServer::playAndWait(speech));
        ASSERT_TRUE(SoundServer::playAndWait(speech));
    }
    ASSERT_TRUE(program.waitForLog(QStringLiteral("🪟 ResultPreview.showSessionResultPreview()"), 240000))
        << program.log().toStdString();
    // The window's notes stage, with the action bar, once the automatic run has answered.
    std::optional<QPoint> save;
    QString window;
    QImage shot;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto ids = runProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                    QStringLiteral("--name"), QStringLiteral("^Session Notes$")});
            if (!ids) return false;
            window = QString::fromLatin1(ids->trimmed()).section(u'\n', 0, 0);
            if (window.isEmpty()) return false;
            const auto png = runProgram(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
            if (!png) return false;
            shot = QImage::fromData(*png, "PNG");
            save = saveButtonIn(shot);
            return save.has_value();
        },
        60000))
        << program.log().toStdString();
    shot.save(mb::test::buildPath(u"/e2e-session-window.png"));  // for a person to look at
    ASSERT_TRUE(runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(save->x()),
                            QString::number(save->y()), QStringLiteral("click"), QStringLiteral("1")}));
    ASSERT_TRUE(program.waitForLog(QStringLiteral("⏱ session timeline"), 60000)) << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("sessionResultFinish() — action=saveOnly")))
        << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QStringLiteral("ingestDrained=")));
    EXPECT_TRUE(program.log().contains(QStringLiteral("persisted=")));

    QFile file(home.dataFolder() + QStringLiteral("/meetings.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << program.log().toStdString();
    const QJsonArray sessions = QJsonDocument::fromJson(file.readAll()).array();
    ASSERT_EQ(sessions.size(), 1);
    const QJsonObject session = sessions.first().toObject();
    const QString id = session.value(QStringLiteral("id")).toString();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(id, id.toUpper());
    const QRegularExpression wholeSecond(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    EXPECT_TRUE(wholeSecond.match(session.value(QStringLiteral("timestamp")).toString()).hasMatch())
        << session.value(QStringLiteral("timestamp")).toString().toStdString();
    EXPECT_GT(session.value(QStringLiteral("durationSeconds")).toDouble(), 3.0);
    EXPECT_FALSE(session.value(QStringLiteral("fullTranscript")).toString().isEmpty());
    const QJsonObject metadata = session.value(QStringLiteral("sessionMetadata")).toObject();
    EXPECT_TRUE(wholeSecond.match(metadata.value(QStringLiteral("startedAt")).toString()).hasMatch());
    EXPECT_EQ(metadata.value(QStringLiteral("diarizationOutcomeCode")).toString(), QStringLiteral("skipped.modelUnavailable"));
    // No language model in this home: the notes are the transcript, with the reason.
    EXPECT_TRUE(session.value(QStringLiteral("degradedToRaw")).toBool());
    EXPECT_EQ(session.value(QStringLiteral("summary")).toString(), session.value(QStringLiteral("fullTranscript")).toString());
    EXPECT_EQ(session.value(QStringLiteral("failureReason")).toString(),
              QString::fromUtf8("No local language model loaded — download a model in Settings."));
    const QStringList left = QDir(spills).entryList({QStringLiteral("*.pcm"), QStringLiteral("*.json")}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << "spill and side file are gone: " << left.join(u' ').toStdString();
}

// With the preview on in the settings file, each dictation ends in the panel, which takes the
// keyboard: Return pastes into the field that had it before, Escape pastes nothing; the
// history keeps both dictations.
TEST_F(TalkEndToEnd, WithThePreviewOnReturnPastesIntoTheFieldAndEscapePastesNothing) {
    if (!hasProgram(QStringLiteral("xdotool"))) GTEST_SKIP() << "needs xdotool (scripts/install-deps)";
    ProgramHome home;
    home.writeSettings({{QStringLiteral("showResultPreview"), true}});
    home.writeRandomWhisperModel();
    const QString speech = dir.filePath(QStringLiteral("speech.wav"));
    ASSERT_TRUE(SoundServer::makeSpeech(speech, QStringLiteral("Show me the words before they are pasted.")));

    QLineEdit field;
    field.resize(400, 40);
    ASSERT_TRUE(showFocused(field));
    const auto fieldInFront = [&] { return FrontmostApplication::frontWindowID() == quint32(field.winId()); };
    ASSERT_TRUE(waitUntil(fieldInFront));

    RunningProgram program(home);
    ASSERT_TRUE(program.waitForLog(QStringLiteral("Event tap verified active"), 60000)) << program.log().toStdString();

    // Dictates once, and answers the panel with the key once it has the keyboard.
    const auto dictateAndAnswer = [&](int nth, const char* key) {
        {
            HeldKey talkKey(KeyCodes::rightOption);
            ASSERT_TRUE(program.waitForLog(QStringLiteral("▶ startRecording: streamingTask launched"), 10000, nth))
                << program.log().toStdString();
            ASSERT_TRUE(SoundServer::playAndWait(speech));
            settle(300);
        }
        ASSERT_TRUE(program.waitForLog(QStringLiteral("🪟 ResultPreview.showPreview()"), 60000, nth))
            << program.log().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !fieldInFront(); })) << "the panel never took the keyboard";
        settle(500);  // its fade-in
        ASSERT_TRUE(runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), QString::fromLatin1(key)}));
    };

    dictateAndAnswer(1, "Return");
    ASSERT_TRUE(waitUntil([&] { return home.historyEntries().size() == 1; }, 20000)) << program.log().toStdString();
    const QString pasted = home.historyEntries().front().text;
    EXPECT_FALSE(pasted.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return field.text() == pasted; }, 10000))
        << "field: " << field.text().toStdString() << "\nhistory: " << pasted.toStdString() << "\n"
        << program.log().toStdString();
    EXPECT_TRUE(fieldInFront());

    dictateAndAnswer(2, "Escape");
    ASSERT_TRUE(waitUntil([&] { return home.historyEntries().size() == 2; }, 20000)) << program.log().toStdString();
    EXPECT_FALSE(home.historyEntries().at(0).text.isEmpty());
    ASSERT_TRUE(waitUntil(fieldInFront)) << "the keyboard did not come back to the field";
    settle(1000);
    EXPECT_EQ(field.text(), pasted) << "Escape pasted";
    EXPECT_TRUE(program.log().contains(QStringLiteral("🪟 ResultPreview.finish() — action=cancel")));
}

}  // namespace
}  // namespace mb::test
