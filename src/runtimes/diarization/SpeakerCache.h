#pragma once

#include "runtimes/diarization/DiarizationModel.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mb {

// How long recordings are cut into calls, in encoder frames (80 ms each): chunk rows, the
// look-ahead rows fed after them, the FIFO of recent rows and how many rows leave it at once
// for the speaker cache.
struct DiarizationGeometry {
    int chunk = 340;
    int rightContext = 40;
    int fifo = 40;
    int updatePeriod = 300;

    // Whole recordings (the default), and the three streaming latencies.
    static DiarizationGeometry offline() { return {340, 40, 40, 300}; }
    static DiarizationGeometry lowLatency() { return {9, 4, 264, 222}; }
    static DiarizationGeometry veryLowLatency() { return {6, 2, 264, 222}; }
    static DiarizationGeometry ultraLowLatency() { return {3, 1, 264, 222}; }
};

// The state carried between calls: the arrival-order speaker cache (at most cacheLength
// stacking embeddings with the frame probabilities they were kept for) and the FIFO of the
// most recent rows. Rows that leave the FIFO join the cache; a cache that would grow past
// its length is compressed to the frames that best represent each speaker in channel order,
// so channel k stays bound to the k-th voice for the whole recording. One thread at a time.
class SpeakerCache {
public:
    SpeakerCache(const DiarizationModel& model, DiarizationGeometry geometry);

    int64_t cacheRows() const { return int64_t(cacheProbs_.size()) / speakers_; }
    int64_t fifoRows() const { return int64_t(fifo_.size()) / d_; }
    bool compressed() const { return compressed_; }
    // Rows of d_model values, and cacheRows() x speakers probabilities.
    const std::vector<float>& cache() const { return cache_; }
    const std::vector<float>& cacheProbabilities() const { return cacheProbs_; }
    const std::vector<float>& fifo() const { return fifo_; }

    // After a call over [cache | fifo | chunk | look-ahead]: `frameProbs` holds one row of
    // speaker probabilities per input row (the mean of its output frames), `chunk` the
    // chunk's chunkRows embeddings.
    void update(const float* frameProbs, const float* chunk, int64_t chunkRows);

    // The cache of exactly cacheLength rows kept from `rows` candidate embeddings and their
    // probabilities (rows x speakers, more than cacheLength rows); rows past cacheLength count
    // as the newest.
    struct Kept {
        std::vector<float> embeddings, probabilities;
    };
    Kept compress(const std::vector<float>& embeddings, const std::vector<float>& probabilities) const;

    void reset();

private:
    const DiarizationModel& model_;
    DiarizationGeometry geometry_;
    int64_t d_, speakers_;
    std::vector<float> cache_, cacheProbs_, fifo_;
    bool compressed_ = false;
};

}  // namespace mb
