#include "sessions/DiarizationService.h"

#include "models/NemotronBundleIntegrity.h"
#include "platform/log/Logger.h"
#include "runtimes/diarization/DiarizationError.h"
#include "runtimes/diarization/SpeakerSegments.h"
#include "sessions/SpeakerMinimumShare.h"
#include "platform/async/EngineWorker.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace mb {

namespace {

QString oneDecimal(double v) { return QString::number(v, 'f', 1); }

void appendOutputs(DiarizationService::Frames& frames, const std::vector<float>& probabilities, int64_t added) {
    frames.probabilities.insert(frames.probabilities.end(), probabilities.begin(), probabilities.end());
    frames.frameCount += added;
}

}  // namespace

DiarizationService::DiarizationService(std::optional<QString> modelDirOverride,
                                       std::shared_ptr<DiarizationToolkit> toolkit)
    : modelDirOverride_(std::move(modelDirOverride)), toolkit_(std::move(toolkit)),
      worker_(std::make_unique<EngineWorker>()) {}

DiarizationService::~DiarizationService() = default;

bool DiarizationService::isModelAvailable() const {
    return modelFilesPresent(modelDirOverride_ ? *modelDirOverride_ : toolkit_->modelsFolder(), *toolkit_);
}

bool DiarizationService::modelFilesPresent(const QString& folder, const DiarizationToolkit& toolkit) {
    return toolkit.modelFilesPresent(folder);
}

QCoro::Task<void> DiarizationService::prepareModels() {
    if (load_) {
        Logger::model().info("DiarizationService: model prepare already in progress — awaiting existing task");
        const std::shared_ptr<Load> running = load_;
        co_await running->done;
        if (running->error) std::rethrow_exception(running->error);
        co_return;
    }
    if (diarizer_) co_return;

    const auto load = std::make_shared<Load>();
    load_ = load;
    try {
        const auto loadModels = [toolkit = toolkit_] { return performLoad(*toolkit); };
        diarizer_ = co_await worker_->run(loadModels);
    } catch (...) {
        load->error = std::current_exception();
    }
    load_.reset();
    load->done.set();
    if (load->error) std::rethrow_exception(load->error);
}

std::shared_ptr<DiarizationStreaming> DiarizationService::performLoad(DiarizationToolkit& toolkit) {
    Logger::model().info("DiarizationService: preparing Nemotron 3 Diarization ({}, ~97 MB download)",
                         pub(QStringLiteral("q8_0")));
    const QString folder = toolkit.modelsFolder();
    if (QFileInfo::exists(folder) && !toolkit.modelFilesPresent(folder))
        Logger::model().info("DiarizationService: the cached model files lack the current weights record — "
                             "the diarization runtime replaces them with a new download");
    try {
        downloadChecked(toolkit, folder, {});
        std::shared_ptr<DiarizationStreaming> diarizer = toolkit.load(folder);
        Logger::model().info("DiarizationService: model ready");
        return diarizer;
    } catch (const std::exception& e) {
        Logger::model().error("DiarizationService: model prepare failed: {}", pubRedacted(QString::fromUtf8(e.what())));
        throw;
    }
}

QCoro::Task<void> DiarizationService::downloadModel(std::function<void(double)> progress,
                                                    CancellationToken cancellation,
                                                    std::shared_ptr<DiarizationToolkit> toolkit) {
    cancellation.throwIfCancelled();
    // The handler belongs to the main thread; the download reports from the worker.
    std::function<void(double)> report;
    if (progress)
        report = [progress](double fraction) { postToMainThread([progress, fraction] { progress(fraction); }); };
    auto worker = std::make_shared<EngineWorker>();
    const auto job = [toolkit, report] { downloadChecked(*toolkit, toolkit->modelsFolder(), report); };
    co_await worker->run(job);
    cancellation.throwIfCancelled();
}

QCoro::Task<QList<DiarizedTurn>> DiarizationService::diarize(int64_t sampleCount, DiarizationSpillReader readSamples) {
    return diarize(sampleCount, std::move(readSamples), CancellationToken());
}

QCoro::Task<QList<DiarizedTurn>> DiarizationService::diarize(int64_t sampleCount, DiarizationSpillReader read,
                                                             CancellationToken cancellation) {
    if (!diarizer_) throw DiarizationError(DiarizationError::Kind::notLoaded);
    if (sampleCount <= 0) co_return QList<DiarizedTurn>();
    const std::shared_ptr<DiarizationStreaming> diarizer = diarizer_;
    const auto decode = [diarizer, sampleCount, read = std::move(read), cancellation] {
        diarizer->reset();
        return readSamples(sampleCount, chunkSize, read, *diarizer, cancellation);
    };
    const Frames frames = co_await worker_->run(decode);
    co_return diarize(frames.probabilities, frames.frameCount, diarizer->speakerCount(), sampleCount);
}

void DiarizationService::downloadChecked(DiarizationToolkit& toolkit, const QString& folder,
                                         const std::function<void(double)>& progress, const ModelFileManager& files) {
    const auto check = [&] {
        try {
            NemotronBundleIntegrity::verify(folder, NemotronBundleIntegrity::pinnedFiles(toolkit.pinnedDigest(folder)));
        } catch (const DiarizationError&) {
            NemotronBundleIntegrity::removeRejectedDownload(folder, files);
            throw;
        }
    };
    if (toolkit.modelFilesPresent(folder)) check();
    toolkit.downloadModel(folder, progress);
    check();
}

std::vector<DiarizationService::SampleRange> DiarizationService::chunkRanges(int64_t count, int64_t size) {
    std::vector<SampleRange> ranges;
    if (count <= 0) return ranges;
    if (size <= 0) return {{0, count}};
    ranges.reserve(size_t(count / size + 1));
    for (int64_t start = 0; start < count; start += size) ranges.emplace_back(start, std::min(count, start + size));
    return ranges;
}

DiarizationService::Frames DiarizationService::readSamples(int64_t count, int64_t size,
                                                           const DiarizationSpillReader& read,
                                                           DiarizationStreaming& into,
                                                           const CancellationToken& cancellation) {
    Frames frames;
    std::vector<float> ready;
    for (const auto& [start, end] : chunkRanges(count, size)) {
        cancellation.throwIfCancelled();
        const std::vector<float> samples = read(start, end);
        if (int64_t(samples.size()) != end - start) {
            Logger::model().error(
                "DiarizationService: streaming read returned {} of {} samples at sample {} — aborting diarization",
                int64_t(samples.size()), end - start, start);
            throw DiarizationError(DiarizationError::Kind::readFailed);
        }
        into.append(samples.data(), int64_t(samples.size()));
        ready.clear();
        appendOutputs(frames, ready, into.process(ready));
    }
    cancellation.throwIfCancelled();
    ready.clear();
    appendOutputs(frames, ready, into.finish(ready));
    return frames;
}

QList<DiarizedTurn> DiarizationService::rawTurns(const std::vector<float>& probabilities, int64_t frameCount,
                                                 int speakerCount) {
    QList<DiarizedTurn> raw;
    for (const DiarizationSegment& s : speakerSegments(probabilities, frameCount, speakerCount, activityThreshold,
                                                       frameSeconds, minimumSegmentSeconds))
        raw.append({QStringLiteral("S%1").arg(s.speaker + 1), float(s.start), float(s.end)});
    return raw;
}

QList<DiarizedTurn> DiarizationService::diarize(const std::vector<float>& probabilities, int64_t frameCount,
                                                int speakerCount, int64_t sampleCount) {
    const auto [turns, merges] = SpeakerMinimumShare::apply(rawTurns(probabilities, frameCount, speakerCount));
    for (const SpeakerMinimumShare::Merge& m : merges)
        Logger::model().info("DiarizationService: merged minor speaker {} ({}s, {}% share) into {} (raw ids)",
                             pub(m.from), pub(oneDecimal(m.seconds)), pub(oneDecimal(double(m.share) * 100.0)),
                             pub(m.into.join(QLatin1Char('+'))));
    logDistribution(turns, sampleCount);
    return turns;
}

void DiarizationService::logDistribution(const QList<DiarizedTurn>& turns, int64_t sampleCount) {

    QMap<QString, std::pair<int, double>> perSpeaker;  // ascending text order of the ids
    double shortest = std::numeric_limits<double>::infinity(), longest = 0;
    for (const DiarizedTurn& t : turns) {
        const double duration = std::max(0.0, double(t.end) - double(t.start));
        auto& [count, seconds] = perSpeaker[t.speakerId];
        ++count;
        seconds += duration;
        shortest = std::min(shortest, duration);
        longest = std::max(longest, duration);
    }
    if (turns.isEmpty()) shortest = 0;
    QStringList entries;
    for (auto it = perSpeaker.cbegin(); it != perSpeaker.cend(); ++it)
        entries << QStringLiteral("%1=%2 turns/%3s").arg(it.key()).arg(it->first).arg(oneDecimal(it->second));
    Logger::model().info("DiarizationService: turn distribution — {}; shortest {}s, longest {}s",
                         pub(entries.join(QStringLiteral(", "))), pub(oneDecimal(shortest)), pub(oneDecimal(longest)));

    const int64_t distinct = perSpeaker.size();
    if (distinct > 1)
        Logger::model().info("DiarizationService: diarized {} turns from {} samples — {} distinct speakers",
                             int64_t(turns.size()), sampleCount, distinct);
    else
        Logger::model().info(
            "DiarizationService: diarized {} turns from {} samples — SINGLE SPEAKER ({} distinct), no speaker separation",
            int64_t(turns.size()), sampleCount, distinct);
}

}  // namespace mb
