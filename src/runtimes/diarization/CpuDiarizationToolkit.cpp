#include "runtimes/diarization/CpuDiarizationToolkit.h"

#include "platform/async/BlockingWait.h"
#include "platform/files/Files.h"
#include "platform/log/Logger.h"
#include "platform/paths/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

namespace mb {

namespace {

bool isDigest(const QString& s) {
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
    return hex64.match(s).hasMatch();
}

}  // namespace

const QString& CpuDiarizationToolkit::repository() {
    static const QString s = QStringLiteral("nvidia/Nemotron-3-Diarization");
    return s;
}

const QString& CpuDiarizationToolkit::fileName() {
    static const QString s = QStringLiteral("Nemotron-3-Diarization.q8_0.gguf");
    return s;
}

const QString& CpuDiarizationToolkit::recordFileName() {
    static const QString s = QStringLiteral("Nemotron-3-Diarization.q8_0.gguf.pin.json");
    return s;
}

// Not yet known to the program: the first hub revision whose tree lists the file, and that
// file's size and SHA-256. Fill in all three from a first download's record (revision: the
// commit that added the file) to pin every installation to the same bytes.
DiarizationModelPin CpuDiarizationToolkit::compiledPin() { return {QString(), -1, QString()}; }

const QString& CpuDiarizationToolkit::listingRevision() {
    static const QString s = QStringLiteral("main");
    return s;
}

CpuDiarizationToolkit::Hub CpuDiarizationToolkit::liveHub() {
    Hub hub;
    hub.resolve = [](const QString& revision) {
        HubClient client;
        return blockingWait(client.resolveRevision(repository(), revision));
    };
    hub.list = [](const QString& revision) {
        HubClient client;
        return blockingWait(client.listFiles(repository(), revision));
    };
    hub.fetch = [](const QString& revision, const HubFile& file, const QString& folder,
                   const std::function<void(double)>& progress) {
        HubClient client;
        blockingWait(client.downloadFiles(repository(), revision, {file}, folder, [&](const HubProgress& p) {
            if (progress) progress(p.fraction);
        }));
    };
    return hub;
}

CpuDiarizationToolkit::CpuDiarizationToolkit(Hub hub, DiarizationModelPin pin)
    : hub_(std::move(hub)), compiled_(std::move(pin)) {}

QString CpuDiarizationToolkit::defaultModelsFolder() const {
    return Paths::programSupportDirectory() + QStringLiteral("/diarization/nemotron-3-diarization");
}

std::optional<DiarizationModelPin> CpuDiarizationToolkit::pinFor(const QString& folder) const {
    if (compiled_.complete()) return compiled_;
    QFile f(folder + QLatin1Char('/') + recordFileName());
    if (!f.open(QIODevice::ReadOnly) || f.size() > 4096) return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    const std::optional<qint64> size = HubListing::byteCount(o.value(QLatin1String("size")));
    if (!size) return std::nullopt;
    DiarizationModelPin pin{o.value(QLatin1String("revision")).toString(), *size,
                            o.value(QLatin1String("sha256")).toString()};
    if (o.value(QLatin1String("file")).toString() != fileName() || !pin.complete() || !isDigest(pin.sha256))
        return std::nullopt;
    return pin;
}

bool CpuDiarizationToolkit::modelFilesPresent(const QString& folder) const {
    const std::optional<DiarizationModelPin> pin = pinFor(folder);
    return pin && Files::regularFileSize(modelPath(folder)) == pin->size;
}

DiarizationModelPin CpuDiarizationToolkit::firstUsePin() const {
    // Listed and later fetched at the commit, not the branch: a branch moves on, and a record
    // naming it would hold every later download to bytes the branch no longer has.
    const QString commit = hub_.resolve(listingRevision());
    for (const HubFile& f : hub_.list(commit)) {
        if (f.path != fileName()) continue;
        // Without both the bytes could not be checked: no download then.
        if (f.size < 0 || !isDigest(f.sha256))
            throw HubError(HubError::Kind::invalidListing, fileName() + QStringLiteral(" is listed without size and SHA-256"));
        return {commit, f.size, f.sha256};
    }
    throw HubError(HubError::Kind::missingFile, repository() + QLatin1Char('/') + fileName());
}

void CpuDiarizationToolkit::writeRecord(const QString& folder, const DiarizationModelPin& pin) const {
    QJsonObject o;
    o.insert(QLatin1String("repository"), repository());
    o.insert(QLatin1String("file"), fileName());
    o.insert(QLatin1String("revision"), pin.revision);
    o.insert(QLatin1String("size"), double(pin.size));
    o.insert(QLatin1String("sha256"), pin.sha256);
    QSaveFile f(folder + QLatin1Char('/') + recordFileName());
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(o).toJson()) < 0 || !f.commit())
        throw HubError(HubError::Kind::fileSystem, f.errorString());
}

QString CpuDiarizationToolkit::downloadModel(const QString& folder, const std::function<void(double)>& progress) {
    std::optional<DiarizationModelPin> pin = pinFor(folder);
    if (pin && modelFilesPresent(folder)) {
        if (progress) progress(1.0);
        return modelPath(folder);
    }
    const bool firstUse = !pin;
    // A record of an older release names the branch; the bytes it holds are fetched at the
    // branch's commit of now, and the record names that commit once they passed.
    const bool branchRecord = !firstUse && !compiled_.complete() && !HubListing::isCommitId(pin->revision);
    if (firstUse) {
        pin = firstUsePin();
        Logger::model().info("Diarization model: no pinned digest yet; the hub lists {} at {} ({}) with {} bytes, SHA-256 {}",
                             pub(fileName()), pub(listingRevision()), pub(pin->revision), pin->size, pub(pin->sha256));
    } else if (branchRecord) {
        pin->revision = hub_.resolve(pin->revision);
    }
    if (const auto error = Files::createDirectories(folder)) throw HubError(HubError::Kind::fileSystem, *error);
    // A file of the pinned size would be kept unread by the hub client; a stale one of
    // another size is replaced.
    hub_.fetch(pin->revision, HubFile{fileName(), pin->size, pin->sha256}, folder, progress);
    if (firstUse || branchRecord) writeRecord(folder, *pin);
    return modelPath(folder);
}

std::unique_ptr<SpeakerDiarizer> CpuDiarizationToolkit::loadDiarizer(const QString& folder, int threads) const {
    return SpeakerDiarizer::load(modelPath(folder).toStdString(), threads);
}

}  // namespace mb
