// Times the diarization model folder's check over a 107 MB model file and reports how far
// the resident memory rises above where it stood before the check (the file is read in
// 1 MiB pieces, so it should stay flat).
#include "models/NemotronBundleIntegrity.h"
#include "runtimes/diarization/CpuDiarizationToolkit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
    NemotronBundleIntegrity::verify(folder, pinned);  // warm the page cache and the code

    std::vector<double> ms;
    long growth = 0;
    for (int run = 0; run < 7; ++run) {
        resetPeak();
        const long before = statusKiB("VmRSS:");
        QElapsedTimer t;
        t.start();
        NemotronBundleIntegrity::verify(folder, pinned);
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        growth = std::max(growth, statusKiB("VmHWM:") - before);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("verify 107 MB model: median %.1f ms (min %.1f, max %.1f) over %zu runs\n", ms[ms.size() / 2],
                ms.front(), ms.back(), ms.size());
    std::printf("peak resident memory above the start of a check: %ld KiB (target under 4096 KiB)\n", growth);
    return 0;
}
