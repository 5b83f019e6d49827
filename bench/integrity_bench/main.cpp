// Times the diarization model folder's check over a 107 MB model file, the two checks of one
// program run (before and after the model's preparation) apart, counts the files read whole
// per run and reports how far the resident memory rises above where it stood before the
// check (the file is read in 1 MiB pieces, so it should stay flat).
#include "models/NemotronBundleIntegrity.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <random>
#include <vector>

using namespace mb;

namespace {

// VmRSS or VmHWM of this process in KiB.
long statusKiB(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Starts the peak count afresh at the present resident size.
void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir root;
    const QString folder = root.path() + QStringLiteral("/nemotron");
    QString digest;
    {
        constexpr qint64 size = 107 * 1000 * 1000;
        QByteArray bytes(size, Qt::Uninitialized);
        std::mt19937_64 random(7);
        for (qint64 i = 0; i + 8 <= size; i += 8) {
            const quint64 v = random();
            memcpy(bytes.data() + i, &v, 8);
        }
        digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        QDir().mkpath(folder);
        QFile f(folder + QLatin1Char('/') + CpuDiarizationToolkit::fileName());
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != size) {
            std::fprintf(stderr, "cannot write the model file\n");
            return 1;
        }
    }
    const auto pinned = NemotronBundleIntegrity::pinnedFiles(digest);
    const QString model = folder + QLatin1Char('/') + CpuDiarizationToolkit::fileName();
    NemotronBundleIntegrity::verify(folder, pinned);  // warm the page cache and the code

    // A run of the program checks the folder before and after preparing the model. Each run
    // here starts with the file's times set anew, as a new file or a write would leave them.
    std::vector<double> first, second;
    long growth = 0;
    int readsPerRun = 0;
    for (int run = 0; run < 7; ++run) {
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-run - 1);
        {
            QFile f(model);
            if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(stamp, QFileDevice::FileModificationTime)) return 1;
        }
        const int readsBefore = NemotronBundleIntegrity::filesHashed();
        resetPeak();
        const long before = statusKiB("VmRSS:");
        QElapsedTimer t;
        t.start();
        NemotronBundleIntegrity::verify(folder, pinned);
        first.push_back(double(t.nsecsElapsed()) / 1e6);
        growth = std::max(growth, statusKiB("VmHWM:") - before);
        t.restart();
        NemotronBundleIntegrity::verify(folder, pinned);
        second.push_back(double(t.nsecsElapsed()) / 1e6);
        readsPerRun = std::max(readsPerRun, NemotronBundleIntegrity::filesHashed() - readsBefore);
    }
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    std::printf("verify 107 MB model, first check of a run: median %.1f ms (min %.1f, worst %.1f) over %zu runs\n",
                first[first.size() / 2], first.front(), first.back(), first.size());
    std::printf("  the check after the preparation: median %.2f ms, worst %.2f ms\n", second[second.size() / 2],
                second.back());
    std::printf("model files read whole per run: %d (target at most 1)\n", readsPerRun);
    std::printf("peak resident memory above the start of a check: %ld KiB (target under 4096 KiB)\n", growth);
    return 0;
}
