// Saving and loading a full session store: 200 one-hour sessions with speaker segments.
// Prints the main-thread time of each step and the process's peak memory.
#include "notes/MeetingStore.h"
#include "notes/record/MeetingsFile.h"
#include "platform/files/Files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("meetings.json"));
    MeetingStore store(file);
    for (int i = 0; i < MeetingStore::maxMeetings - 1; ++i) store.addMeeting(hourLongSession(i), false);

    std::vector<double> saves, loads;
    for (int run = 0; run < 11; ++run) {
        const Meeting session = hourLongSession(1000 + run);
        QElapsedTimer t;
        t.start();
        // The 200th session: one insert and one whole-file write, as a finished session costs.
        store.addMeeting(session, false);
        saves.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        MeetingStore reloaded(file);
        loads.push_back(double(t.nsecsElapsed()) / 1e6);
        if (reloaded.meetings().size() != MeetingStore::maxMeetings) return 1;
    }
    // The two halves of a save.
    std::vector<double> encodes, writes;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = MeetingsFile::encode(store.meetings());
        encodes.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        if (Files::writePrivateFile(file, bytes)) return 1;
        writes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("meetings.json: %d sessions, %.1f MB\n", MeetingStore::maxMeetings,
                double(QFileInfo(file).size()) / 1e6);
    std::printf("save (add + write): median %.1f ms, min %.1f ms, max %.1f ms\n", median(saves),
                *std::min_element(saves.begin(), saves.end()), *std::max_element(saves.begin(), saves.end()));
    std::printf("  of which encoding %.1f ms (min %.1f), writing and syncing %.1f ms (min %.1f)\n", median(encodes),
                *std::min_element(encodes.begin(), encodes.end()), median(writes),
                *std::min_element(writes.begin(), writes.end()));
    std::printf("load (read + decode): median %.1f ms, min %.1f ms\n", median(loads),
                *std::min_element(loads.begin(), loads.end()));
    std::printf("peak resident memory: %.1f MB\n", double(usage.ru_maxrss) / 1024.0);
    return 0;
}
