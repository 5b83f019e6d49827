/*
 * Moves a recording through a chain of queues, each emptied as the next stage consumes it: audio_
 * into mel frames, group_ into stacked_ rows, embedded_ rows into network calls. append only
 * queues samples; process computes the frames whose windows are complete and makes a call whenever
 * a full chunk and its look-ahead are embedded. runCall puts the speaker cache and FIFO in front
 * of those rows and updates the cache afterwards, so calls have to follow recording order. finish
 * pads the tail, runs the shorter last calls and crops the surplus; after it, reset is needed
 * before new samples are accepted.
 */
#include "runtimes/diarization/DiarizationStream.h"

#include "runtimes/ggml/GgmlError.h"

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

constexpr int64_t kHop = ggml::LogMelBank::hop;
constexpr int64_t kFft = ggml::LogMelBank::fftSize;
constexpr int64_t kHalfWindow = ggml::LogMelBank::windowLength / 2;

}  // namespace

DiarizationStream::DiarizationStream(const DiarizationModel& model, ggml::ThreadPool& pool,
                                     DiarizationGeometry geometry, ggml::MatMulPrecision precision)
    : model_(model),
      pool_(pool),
      geometry_(geometry),
      network_(model, pool, precision),
      cache_(model, geometry),
      bank_(model.melFilters(), model.hparams().featIn),
      d_(model.hparams().dModel),
      groupValues_(int64_t(model.hparams().stacking) * model.hparams().featIn),
      K_(model.hparams().speakers) {
    const DiarizationHparams& hp = model.hparams();
    if (geometry.chunk < 1 || geometry.rightContext < 0 || geometry.fifo < 0 || geometry.updatePeriod < 0)
        throw ggml::GgmlError(model.path() + ": the chunk geometry is not valid");
    // The longest call possible: a full cache and FIFO with a whole chunk and look-ahead, since
    // SpeakerCache::update leaves at most geometry.fifo rows behind. The offline geometry adds 40
    // + 340 + 40 = 420 rows to cacheLength. Checking here makes an oversized geometry fail at
    // construction, not in the middle of a recording.
    const int64_t longest = int64_t(hp.cacheLength) + geometry.fifo + geometry.chunk + geometry.rightContext;
    if (longest > hp.posEmbMaxLen) {
        throw ggml::GgmlError(model.path() + ": a call of " + std::to_string(longest) +
                              " frames is longer than sortformer.encoder.pos_emb_max_len (" +
                              std::to_string(hp.posEmbMaxLen) + ")");
    }
    group_.assign(size_t(groupValues_), 0.0f);
}

void DiarizationStream::reset() {
    cache_.reset();
    audio_.clear();
    // With groupFrames_ at 0, the old values in group_ are overwritten before the group is next
    // copied out, so it needs no clearing.
    audioBase_ = samples_ = melNext_ = groupFrames_ = emitted_ = 0;
    stacked_.clear();
    embedded_.clear();
    finished_ = false;
}

void DiarizationStream::append(const float* samples, int64_t n) {
    if (finished_ || n <= 0) return;
    audio_.insert(audio_.end(), samples, samples + n);
    samples_ += n;
}

void DiarizationStream::addMelFrame(const float* mel) {
    const int64_t bins = model_.hparams().featIn;
    std::copy(mel, mel + bins, group_.begin() + groupFrames_ * bins);
    if (++groupFrames_ == model_.hparams().stacking) {
        stacked_.insert(stacked_.end(), group_.begin(), group_.end());
        groupFrames_ = 0;
    }
}

// Frames [melNext_, upTo): frame f is centred on sample 160 f, its window reaching 200
// samples either side; samples past the end of the recording are zero.
void DiarizationStream::computeMelFrames(int64_t upTo) {
    const int64_t count = upTo - melNext_;
    if (count <= 0) return;
    const int64_t bins = model_.hparams().featIn;
    melRows_.resize(size_t(count * bins));
    const float a = model_.hparams().preemph;
    // i counts from the start of the recording while audio_ starts at audioBase_, hence the
    // subtraction; both ends of the recording read as silence.
    auto raw = [&](int64_t i) -> double {
        return i < 0 || i >= samples_ ? 0.0 : double(audio_[size_t(i - audioBase_)]);
    };
    // Workers only read audio_ and melNext_, and each fills its own rows of melRows_. Stacking
    // depends on frame order, so it waits for the serial loop below.
    pool_.parallelFor(count, [&](int64_t b, int64_t e) {
        double frame[kFft];
        for (int64_t r = b; r < e; ++r) {
            const int64_t start = (melNext_ + r) * kHop - kFft / 2;
            for (int64_t m = 0; m < kFft; ++m) {
                const int64_t i = start + m;
                // Pre-emphasis subtracts a share of the previous sample. Sample 0 has none and
                // passes unchanged; from samples_ on the value stays 0, where the formula would
                // give -a times the last sample at i == samples_.
                frame[m] = i <= 0 || i >= samples_ ? raw(i) : raw(i) - double(a) * raw(i - 1);
            }
            bank_.logMel(frame, melRows_.data() + r * bins);
        }
    });
    for (int64_t r = 0; r < count; ++r) addMelFrame(melRows_.data() + r * bins);
    melNext_ = upTo;
    // Keep what the next frame reads: from one sample before its first one.
    const int64_t keepFrom = std::clamp<int64_t>(melNext_ * kHop - kFft / 2 - 1, audioBase_, samples_);
    // The extra sample kept is the predecessor that pre-emphasis reads. The clamp handles early
    // frames, whose first sample lies before the recording.
    audio_.erase(audio_.begin(), audio_.begin() + (keepFrom - audioBase_));
    audioBase_ = keepFrom;
}

void DiarizationStream::embedPending() {
    // The division is exact, because addMelFrame appends whole groups only.
    const int64_t rows = int64_t(stacked_.size()) / groupValues_;
    if (rows == 0) return;
    const size_t at = embedded_.size();
    embedded_.resize(at + size_t(rows * d_));
    network_.embed(stacked_.data(), rows, embedded_.data() + at);
    stacked_.clear();
}

int64_t DiarizationStream::runCall(int64_t chunkRows, int64_t aheadRows, std::vector<float>& probabilities) {
    // Taken before cache_.update changes them: these counts locate the chunk both in the input and
    // in the output.
    const int64_t nc = cache_.cacheRows(), nf = cache_.fifoRows(), up = model_.hparams().stacking;
    const int64_t L = nc + nf + chunkRows + aheadRows;
    input_.resize(size_t(L * d_));
    std::copy(cache_.cache().begin(), cache_.cache().end(), input_.begin());
    std::copy(cache_.fifo().begin(), cache_.fifo().end(), input_.begin() + nc * d_);
    std::copy(embedded_.begin(), embedded_.begin() + (chunkRows + aheadRows) * d_, input_.begin() + (nc + nf) * d_);
    if (onCall) onCall(L, input_.data(), cache_);
    network_.forward(input_.data(), L, logits_);
    for (float& v : logits_) v = 1.0f / (1.0f + std::exp(-v));
    // The chunk's output frames, and each row's mean over its frames for the cache.
    const float* first = logits_.data() + (nc + nf) * up * K_;
    probabilities.insert(probabilities.end(), first, first + chunkRows * up * K_);
    // Averaged for all L rows, not just the chunk's, because the cache update also reads the rows
    // of the cache and the FIFO.
    frameProbs_.assign(size_t(L * K_), 0.0f);
    for (int64_t r = 0; r < L; ++r) {
        for (int64_t j = 0; j < up; ++j)
            for (int64_t k = 0; k < K_; ++k) frameProbs_[size_t(r * K_ + k)] += logits_[size_t((r * up + j) * K_ + k)];
        for (int64_t k = 0; k < K_; ++k) frameProbs_[size_t(r * K_ + k)] /= float(up);
    }
    // The update reads the chunk straight from embedded_, so the erase has to come after it. Only
    // the chunk's rows go; the look-ahead rows stay and open the next chunk.
    cache_.update(frameProbs_.data(), embedded_.data(), chunkRows);
    embedded_.erase(embedded_.begin(), embedded_.begin() + chunkRows * d_);
    emitted_ += chunkRows * up;
    return chunkRows * up;
}

int64_t DiarizationStream::process(std::vector<float>& probabilities, const CancellationToken& cancellation) {
    // With a hop of 160 and a half window of 200 samples, the 200th sample completes frame 0 and
    // the 360th completes frame 1.
    if (finished_) return 0;
    // A frame is final once its whole window has arrived.
    if (samples_ >= kHalfWindow) computeMelFrames((samples_ - kHalfWindow) / kHop + 1);
    embedPending();
    int64_t added = 0;
    const int64_t span = int64_t(geometry_.chunk) + geometry_.rightContext;
    // The offline geometry waits for 340 + 40 = 380 rows and each call removes 340. A cancellation
    // thrown between calls leaves the remaining rows queued, so a later process picks up there.
    while (int64_t(embedded_.size()) / d_ >= span) {
        cancellation.throwIfCancelled();
        added += runCall(geometry_.chunk, geometry_.rightContext, probabilities);
    }
    return added;
}

int64_t DiarizationStream::finish(std::vector<float>& probabilities, const CancellationToken& cancellation) {
    if (finished_) return 0;
    int64_t added = process(probabilities, cancellation);
    // Set before the last calls, so a cancellation in the loop below leaves the stream finished
    // until reset.
    finished_ = true;
    if (samples_ == 0) return added;
    // Every whole hop gives a frame; one more, zeroed, follows; the last group is zero-padded.
    const int64_t valid = samples_ / kHop, frames = valid + 1;
    // The frames process held back, whose windows run past the last sample and read zeros there.
    // For 1600 samples process stops after frame 8, and this adds frame 9.
    computeMelFrames(valid);
    const std::vector<float> zero(size_t(model_.hparams().featIn), 0.0f);
    addMelFrame(zero.data());
    while (groupFrames_ != 0) addMelFrame(zero.data());
    embedPending();
    while (!embedded_.empty()) {
        cancellation.throwIfCancelled();
        const int64_t rows = int64_t(embedded_.size()) / d_;
        // The tail may be shorter than a chunk, and the look-ahead shrinks to whatever rows are
        // left, down to none. Every pass takes at least one row, so the loop ends.
        const int64_t chunk = std::min<int64_t>(geometry_.chunk, rows);
        added += runCall(chunk, std::min<int64_t>(geometry_.rightContext, rows - chunk), probabilities);
    }
    // Padding completed the last group, so the surplus is less than one row's frames. For 1600
    // samples and a stacking of 8, frames is 11, two rows emit 16, and 5 are cropped. They always
    // come from the calls made above, since the padded row is embedded only here.
    const int64_t extra = emitted_ - frames;
    probabilities.resize(probabilities.size() - size_t(extra * K_));
    emitted_ = frames;
    return added - extra;
}

}  // namespace mb
