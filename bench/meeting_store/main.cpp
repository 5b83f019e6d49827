// Saving and loading a full session store: 200 one-hour sessions with speaker segments.
// Prints each step's time, the main thread's longest stall while a save runs, and the
// memory a save or a load takes above the resting size, each beside its target.
#include "notes/MeetingStore.h"
#include "notes/record/MeetingsFile.h"
#include "platform/files/Files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace mb;

// One hour of speech: ~9,000 words in 900 speaker turns of ten words.
Meeting hourLongSession(int index) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.timestamp = QDateTime(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc()).addDays(index);
    m.durationSeconds = 3600;
    m.language = QStringLiteral("en");
    QList<SpeakerSegment> segments;
    QStringList lines;
    QString transcript;
    for (int i = 0; i < 900; ++i) {
        const QString text = QStringLiteral("we went over the figures for the quarter and agreed on %1").arg(i);
        const QString id = QStringLiteral("S%1").arg(i % 4 + 1);
        segments << SpeakerSegment{id, float(i) * 4.0f, float(i) * 4.0f + 3.7f, text};
        lines << id + QStringLiteral(": ") + text;
        transcript += text + u' ';
    }
    m.fullTranscript = transcript;
    m.speakerSegments = segments;
    m.speakerAttributedTranscript = lines.join(u'\n');
    m.summary = QStringLiteral("The team reviewed the quarter.");
    m.notes = {QStringLiteral("Budget holds"), QStringLiteral("Hiring paused")};
    m.actionItems = {QStringLiteral("Ana: send the report, Friday")};
    return m;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The process's resident memory and its peak since the last reset, in MB (/proc/self/status).
double statusMB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(int(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}
// Starts a new peak at the present resident size; false where the kernel does not allow it.
bool resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// This thread's processor time in ms: on a loaded machine the wall clock also counts the
// time the thread waited for a processor.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timed {
    double total = 0;         // from the call until the outcome is handed back
    double elsewhere = 0;     // the processor time of the other threads (the store's) meanwhile
    double longestStall = 0;  // the longest the event loop went without turning meanwhile
    double longestWork = 0;   // the most processor time the main thread spent between two turns
};

// Runs start, then turns the event loop until done() holds. A zero timer marks each turn.
template <class Start, class Done> Timed timed(Start start, Done done) {
    Timed out;
    QEventLoop loop;
    QElapsedTimer clock;
    double lastTurn = 0;
    double lastCpu = threadCpuMs();
    const double firstCpu = lastCpu;
    const double firstProcessCpu = processCpuMs();
    auto turn = [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        const double cpu = threadCpuMs();
        out.longestStall = std::max(out.longestStall, now - lastTurn);
        out.longestWork = std::max(out.longestWork, cpu - lastCpu);
        lastTurn = now;
        lastCpu = cpu;
        if (done()) loop.quit();
    };
    QTimer turns;
    turns.setInterval(0);
    QObject::connect(&turns, &QTimer::timeout, turn);
    clock.start();
    start();
    turns.start();
    loop.exec();
    out.total = double(clock.nsecsElapsed()) / 1e6;
    out.elsewhere = (processCpuMs() - firstProcessCpu) - (threadCpuMs() - firstCpu);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meetings.json"));
    MeetingStore store(file);
    for (int i = 0; i < MeetingStore::maxMeetings - 1; ++i) store.addMeeting(hourLongSession(i), false);
    store.waitForWrites();

    std::vector<double> saves, stalls, works, loads, loadStalls, loadWorks, saveMemory, loadMemory, saveCpu, loadCpu;
    const bool peaks = resetPeak();
    for (int run = 0; run < 11; ++run) {
        const Meeting session = hourLongSession(1000 + run);
        // The 200th session: one insert and one whole-file write.
        resetPeak();
        const double before = statusMB("VmRSS:");
        QFuture<bool> saved;
        const Timed save = timed([&] { saved = store.addMeeting(session, false); }, [&] { return saved.isFinished(); });
        if (!saved.result()) std::fprintf(stderr, "a save failed\n");
        saveMemory.push_back(statusMB("VmHWM:") - before);
        saves.push_back(save.total);
        saveCpu.push_back(save.elsewhere);
        stalls.push_back(save.longestStall);
        works.push_back(save.longestWork);

        resetPeak();
        const double beforeLoad = statusMB("VmRSS:");
        std::unique_ptr<MeetingStore> reloaded;
        const Timed load = timed([&] { reloaded = std::make_unique<MeetingStore>(file); },
                                 [&] { return reloaded->isLoaded(); });
        loads.push_back(load.total);
        loadCpu.push_back(load.elsewhere);
        loadStalls.push_back(load.longestStall);
        loadWorks.push_back(load.longestWork);
        loadMemory.push_back(statusMB("VmHWM:") - beforeLoad);
        if (reloaded->meetings().size() != MeetingStore::maxMeetings) return 1;
    }
    // The two halves of a save: encoding in pieces (as the store writes them) into nothing,
    // then writing and syncing the whole file.
    std::vector<double> encodes, writes;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        qsizetype encoded = 0;
        MeetingsFile::encodeInPieces(store.meetings(), [&encoded](QByteArrayView piece) {
            encoded += piece.size();
            return true;
        });
        encodes.push_back(double(t.nsecsElapsed()) / 1e6);
        const QByteArray bytes = MeetingsFile::encode(store.meetings());
        if (bytes.size() != encoded) return 1;
        t.restart();
        if (Files::writePrivateFile(file, bytes)) return 1;
        writes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const double fileMB = double(QFileInfo(file).size()) / 1e6;
    std::printf("meetings.json: %d sessions, %.1f MB; %d processors\n", MeetingStore::maxMeetings, fileMB,
                QThread::idealThreadCount());
    std::printf("save (add, encode, write, sync, outcome back): median %.1f ms, worst %.1f ms   target <= 150 ms\n",
                median(saves), worst(saves));
    std::printf("  the store's thread's processor time in it: median %.1f ms, worst %.1f ms\n", median(saveCpu),
                worst(saveCpu));
    std::printf("  of which encoding %.1f ms (min %.1f), writing and syncing %.1f ms (min %.1f)\n", median(encodes),
                *std::min_element(encodes.begin(), encodes.end()), median(writes),
                *std::min_element(writes.begin(), writes.end()));
    std::printf("main thread's longest stall during a save: median %.1f ms, worst %.1f ms   target <= 16 ms\n",
                median(stalls), worst(stalls));
    std::printf("  of it the main thread's own work between two turns: median %.1f ms, worst %.1f ms\n", median(works),
                worst(works));
    std::printf("load (read + decode + hand-back): median %.1f ms, worst %.1f ms   target <= 300 ms\n", median(loads),
                worst(loads));
    std::printf("  the store's thread's processor time in it: median %.1f ms, worst %.1f ms\n", median(loadCpu),
                worst(loadCpu));
    std::printf("main thread's longest stall during a load: median %.1f ms, worst %.1f ms (own work: worst %.1f ms)"
                "   target <= 16 ms\n",
                median(loadStalls), worst(loadStalls), worst(loadWorks));
    if (peaks)
        std::printf("peak memory above the resting size: save %.1f MB, load %.1f MB (worst)   target <= %.1f MB (2x the file)\n",
                    worst(saveMemory), worst(loadMemory), 2 * fileMB);
    else
        std::printf("peak memory during a save or load: not measurable here (/proc/self/clear_refs refused)\n");
    return 0;
}
