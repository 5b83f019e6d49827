/*
 * Lets a test play the part of the diarization runtime without a real model or network. The
 * toolkit answers from its public fields, and load hands out the one shared stream. That stream
 * counts appended samples and turns the count into frames of a prepared script. hold and release
 * work a gate inside downloadModel; load itself returns at once.
 */
#pragma once

#include "runtimes/diarization/CpuDiarizationToolkit.h"
#include "sessions/DiarizationToolkit.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace mb::test {

// A stream that hands out scripted frames: one frame per 160 samples appended (10 ms),
// the rest at finish.
class ScriptedDiarizationStream : public DiarizationStreaming {
public:
    ScriptedDiarizationStream(int speakers, std::vector<float> script) : speakers_(speakers), script_(std::move(script)) {}
    int speakerCount() const override { return speakers_; }
    void reset() override {
        ++resets;
        appended = 0;
        emitted_ = 0;
    }
    void append(const float*, int64_t count) override { appended += count; }
    int64_t process(std::vector<float>& out) override { return emitUpTo(appended / 160, out); }
    int64_t finish(std::vector<float>& out) override { return emitUpTo(scriptFrames(), out); }

    std::atomic<int> resets{0};
    std::atomic<int64_t> appended{0};

private:
    int64_t scriptFrames() const { return int64_t(script_.size()) / speakers_; }
    // Takes a running total, not a number of frames to add. With 2 speakers and a script of 6
    // values, 330 samples give 330 / 160 = 2, so values 0 to 3 go out; finish then asks for 3 and
    // gets only values 4 and 5.
    int64_t emitUpTo(int64_t frame, std::vector<float>& out) {
        frame = std::min(frame, scriptFrames());
        // After finish the sample count can ask for fewer frames than were handed out; the clamp
        // makes that zero rather than a negative range.
        const int64_t added = std::max<int64_t>(0, frame - emitted_);
        out.insert(out.end(), script_.begin() + emitted_ * speakers_, script_.begin() + (emitted_ + added) * speakers_);
        emitted_ += added;
        return added;
    }
    int speakers_;
    std::vector<float> script_;
    int64_t emitted_ = 0;
};

// A runtime whose files, download and load a test scripts; a held load blocks the worker
// until the test releases it.
class FakeDiarizationToolkit : public DiarizationToolkit {
public:
    QString modelsFolder() const override { return folder; }
    bool modelFilesPresent(const QString& f) const override { return present && present(f); }
    QString pinnedDigest(const QString&) const override { return digest; }
    // Puts `served` in place as the model file, as a real download would.
    void downloadModel(const QString& into, const std::function<void(double)>&) override {
        // Counted before the gate, so a test can see that a download has begun while it is still
        // held.
        ++downloads;
        std::unique_lock lock(mutex_);
        gate_.wait(lock, [&] { return !held_; });
        if (downloadError) std::rethrow_exception(downloadError);
        QDir().mkpath(into);
        QFile f(into + QLatin1Char('/') + CpuDiarizationToolkit::fileName());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(served);
    }
    std::shared_ptr<DiarizationStreaming> load(const QString&) override { return stream; }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        gate_.notify_all();
    }

    // Members are initialised in declaration order: folder needs home, and digest needs served. A
    // test that changes served later must set digest too if the two are to match.
    std::shared_ptr<QTemporaryDir> home = std::make_shared<QTemporaryDir>();
    QString folder = home->path() + QStringLiteral("/diarization");
    std::function<bool(const QString&)> present;
    QByteArray served = QByteArrayLiteral("diarization model");
    // The digest of what is served, so a download passes the folder check.
    QString digest = QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex());
    std::exception_ptr downloadError;
    std::shared_ptr<ScriptedDiarizationStream> stream = std::make_shared<ScriptedDiarizationStream>(2, std::vector<float>{});
    std::atomic<int> downloads{0};

private:
    std::mutex mutex_;
    std::condition_variable gate_;
    bool held_ = false;
};

}  // namespace mb::test
