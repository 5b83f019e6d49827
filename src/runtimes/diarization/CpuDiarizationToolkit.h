#pragma once

#include "runtimes/diarization/SpeakerDiarizer.h"
#include "runtimes/hub/HubClient.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mb {

// Which bytes the model file must be: the hub revision it is fetched at, its size and SHA-256.
struct DiarizationModelPin {
    QString revision;
    qint64 size = -1;
    QString sha256;  // lower-case hex

    bool complete() const { return !revision.isEmpty() && size >= 0 && sha256.size() == 64; }
    bool operator==(const DiarizationModelPin&) const = default;
};

// The diarization model on this machine: NVIDIA's q8_0 GGUF of Nemotron 3 Diarization, fetched
// from the model hub through the hub client, checked by size and SHA-256 while it streams in,
// read memory-mapped. The folder's integrity check before and after a download is the
// caller's.
//
// Until the program carries a pin of its own (compiledPin() complete), the first download
// takes the commit `listingRevision()` names on the hub and the size and SHA-256 the hub
// lists for the file at that commit (its LFS record, over TLS), verifies the bytes against
// them and records all three beside the file; every later download fetches that commit and
// every check holds the file to that record, so the weights never change silently. A record
// of an older release names the branch: its next download fetches the commit the branch
// names then and records it once the bytes passed. Any thread; a download runs a local event
// loop on the calling thread.
class CpuDiarizationToolkit {
public:
    static const QString& repository();
    static const QString& fileName();
    // The record of the first download, beside the model file.
    static const QString& recordFileName();
    // The pin built into the program; incomplete until the release's values are filled in.
    static DiarizationModelPin compiledPin();
    // The branch whose commit a first download takes when the program carries no pin.
    static const QString& listingRevision();

    // The hub as the download uses it (tests replace it): the commit a revision names now, the
    // repository's files at a revision, and one file into a folder with size and digest
    // checks, reporting fractions.
    struct Hub {
        std::function<QString(const QString& revision)> resolve;
        std::function<QList<HubFile>(const QString& revision)> list;
        std::function<void(const QString& revision, const HubFile& file, const QString& folder,
                           const std::function<void(double)>& progress)>
            fetch;
    };
    static Hub liveHub();

    explicit CpuDiarizationToolkit(Hub hub = liveHub(), DiarizationModelPin pin = compiledPin());

    QString defaultModelsFolder() const;
    QString modelPath(const QString& folder) const { return folder + QLatin1Char('/') + fileName(); }

    // The pin the folder's file is held to: the program's own, else the folder's record.
    std::optional<DiarizationModelPin> pinFor(const QString& folder) const;
    // The model file is there with its pinned size.
    bool modelFilesPresent(const QString& folder) const;

    // Fetches the pinned model into the folder unless it is there with its pinned size (a
    // first download records the pin beside it). Hub failures pass through as HubError.
    // Returns the model file's path.
    QString downloadModel(const QString& folder, const std::function<void(double)>& progress = {});

    // Loads the folder's model file; throws ggml::GgmlError naming the file and the problem.
    std::unique_ptr<SpeakerDiarizer> loadDiarizer(const QString& folder, int threads = 0) const;

private:
    DiarizationModelPin firstUsePin() const;
    void writeRecord(const QString& folder, const DiarizationModelPin& pin) const;

    Hub hub_;
    DiarizationModelPin compiled_;
};

}  // namespace mb
