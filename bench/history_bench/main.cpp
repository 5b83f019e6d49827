// One keystroke in the history search over the largest library: the merged list rebuilt
// from 200 dictations and 200 two-hour sessions with notes and speaker names, then
// filtered by the query. Prints median and worst of repeated queries; run it on one core
// (taskset -c 2) for the figure its target speaks of. Then times saving and loading a full
// history.json (200 dictations), which its store does on a thread of its own.
#include "history/RecordingLibrary.h"
#include "history/RecordingSourceFilter.h"
#include "history/TranscriptionHistory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace mb;

// This thread's processor time: on a shared machine the wall clock also counts waiting.
double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

const QStringList words{QStringLiteral("budget"), QStringLiteral("review"), QStringLiteral("the"),
                        QStringLiteral("quarter"), QStringLiteral("Müller"), QStringLiteral("café"),
                        QStringLiteral("deadline"), QStringLiteral("team"), QStringLiteral("plan"),
                        QStringLiteral("numbers")};

QString speech(int wordCount, int seed) {
    QString text;
    text.reserve(wordCount * 8);
    for (int i = 0; i < wordCount; ++i) {
        if (i % 12 == 0) text += QStringLiteral("\nS%1: ").arg(1 + (i / 12 + seed) % 4);
        text += words[(i * 7 + seed) % words.size()];
        text += u' ';
    }
    return text;
}

Meeting twoHourSession(int index) {
    Meeting m;
    m.id = QUuid::createUuid();
    m.timestamp = QDateTime(QDate(2026, 1, 1), QTime(9, 0), QTimeZone::utc()).addDays(index);
    m.durationSeconds = 7200;
    m.language = QStringLiteral("de");
    m.fullTranscript = speech(18000, index);  // ~150 words a minute
    m.summary = speech(400, index + 1);
    for (int i = 0; i < 12; ++i) m.notes << speech(30, index + i);
    for (int i = 0; i < 6; ++i) m.actionItems << speech(15, index + i);
    m.attendees = QStringList{QStringLiteral("Anna"), QStringLiteral("Ben")};
    m.speakerNameMapping = QMap<QString, QString>{{QStringLiteral("S1"), QStringLiteral("Anna")},
                                                  {QStringLiteral("S2"), QStringLiteral("Ben")}};
    return m;
}

TranscriptionHistory::Entry dictation(int index) {
    TranscriptionHistory::Entry e;
    e.id = QUuid::createUuid();
    e.timestamp = QDateTime(QDate(2026, 1, 1), QTime(10, 0), QTimeZone::utc()).addDays(index);
    e.language = QStringLiteral("de");
    e.rawText = speech(60, index);
    e.text = e.rawText;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<TranscriptionHistory::Entry> entries;
    QList<Meeting> meetings;
    for (int i = 0; i < 200; ++i) {
        entries << dictation(i);
        meetings << twoHourSession(i);
    }
    // The folding table is built on the first search of the process; timed apart.
    QElapsedTimer warm;
    warm.start();
    filteredRecordings(RecordingSourceFilter::all, QStringLiteral("x"), {});
    filteredRecordings(RecordingSourceFilter::all, QStringLiteral("x"),
                       {Recording::fromEntry(entries.first())});
    const double warmMs = warm.nsecsElapsed() / 1e6;
    // Keystrokes as typed: a missing word makes every field be searched to its end; "tex" and
    // "e x" start with letters found everywhere, and miss as well.
    const QStringList queries{QStringLiteral("z"),      QStringLiteral("zu"),     QStringLiteral("zug"),
                              QStringLiteral("mull"),   QStringLiteral("muller"), QStringLiteral("CAFE p"),
                              QStringLiteral("tex"),    QStringLiteral("e x")};
    constexpr int rounds = 5;
    std::vector<double> ms, cpu;
    std::vector<std::vector<double>> perQuery(queries.size());
    qsizetype found = 0;
    for (int round = 0; round < rounds; ++round)
        for (qsizetype k = 0; k < queries.size(); ++k) {
            QElapsedTimer t;
            t.start();
            const double c0 = cpuMs();
            const auto list = RecordingLibrary::merged(entries, meetings);
            found += filteredRecordings(RecordingSourceFilter::all, queries[k], list).size();
            ms.push_back(t.nsecsElapsed() / 1e6);
            cpu.push_back(cpuMs() - c0);
            perQuery[size_t(k)].push_back(cpu.back());
        }
    std::vector<double> mergeMs;
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer t;
        t.start();
        found += RecordingLibrary::merged(entries, meetings).size();
        mergeMs.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(mergeMs.begin(), mergeMs.end());
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("history search, 200 dictations + 200 two-hour sessions, %zu keystrokes (%lld hits)\n", ms.size(),
                static_cast<long long>(found));
    std::printf("  processor time: median %.1f ms, worst %.1f ms per keystroke   (target: worst <= 30 ms on one core)\n",
                cpu[cpu.size() / 2], cpu.back());
    std::printf("  wall clock:     median %.1f ms, worst %.1f ms\n", ms[ms.size() / 2], ms.back());
    std::printf("  worst processor time by query:");
    for (qsizetype k = 0; k < queries.size(); ++k)
        std::printf(" \"%s\" %.1f", qPrintable(queries[k]),
                    *std::max_element(perQuery[size_t(k)].begin(), perQuery[size_t(k)].end()));
    std::printf("\n  first search of the process (folding table): %.1f ms\n", warmMs);
    std::printf("  of which the merged list alone: median %.1f ms\n", mergeMs[mergeMs.size() / 2]);

    // history.json with 200 dictations: a save (one add, the whole file written) and a load,
    // each until its outcome is back. The main thread only waits here.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("history.json"));
    std::vector<double> saves, loads;
    {
        TranscriptionHistory history(file);
        for (int i = 0; i < TranscriptionHistory::maxEntries; ++i) history.add(entries[i]);
        history.waitForWrites();
        for (int run = 0; run < 11; ++run) {
            QElapsedTimer t;
            t.start();
            history.add(dictation(1000 + run));
            history.waitForWrites();
            saves.push_back(t.nsecsElapsed() / 1e6);
        }
    }
    for (int run = 0; run < 11; ++run) {
        QElapsedTimer t;
        t.start();
        TranscriptionHistory reloaded(file);
        if (reloaded.entries().size() != TranscriptionHistory::maxEntries) return 1;
        loads.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(saves.begin(), saves.end());
    std::sort(loads.begin(), loads.end());
    std::printf("history.json, %d dictations, %.2f MB: save median %.1f ms, worst %.1f ms; load median %.1f ms, worst "
                "%.1f ms\n",
                TranscriptionHistory::maxEntries, double(QFileInfo(file).size()) / 1e6, saves[saves.size() / 2],
                saves.back(), loads[loads.size() / 2], loads.back());
    return 0;
}
