/*
 * Keeps the rows that give each network call its memory of earlier speakers. update queues the
 * chunk in the FIFO and, once that overflows, moves the oldest rows with their probabilities to
 * the end of the cache. When the cache would exceed cacheLength, compress scores every row for
 * every speaker and rebuilds the cache grouped by speaker, with silence rows between the groups.
 * Embeddings and probabilities are parallel arrays and have to change together, since cacheRows is
 * derived from the probabilities alone.
 */
#include "runtimes/diarization/SpeakerCache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace mb {

SpeakerCache::SpeakerCache(const DiarizationModel& model, DiarizationGeometry geometry)
    : model_(model), geometry_(geometry), d_(model.hparams().dModel), speakers_(model.hparams().speakers) {}

void SpeakerCache::reset() {
    cache_.clear();
    cacheProbs_.clear();
    fifo_.clear();
    compressed_ = false;
}

void SpeakerCache::update(const float* frameProbs, const float* chunk, int64_t chunkRows) {
    const int64_t nc = cacheRows(), nf = fifoRows(), q = nf + chunkRows;
    const int64_t K = speakers_;
    fifo_.insert(fifo_.end(), chunk, chunk + chunkRows * d_);
    if (q <= geometry_.fifo) return;
    // At least updatePeriod rows leave at once, more if the FIFO would still be too long, and
    // never more than it holds. Offline, a first chunk of 340 pops 300 and leaves 40; the next
    // makes 380 and pops 340. In low latency, the FIFO reaches 270 rows, pops 222 and keeps 48.
    const int64_t pop = std::min<int64_t>(std::max<int64_t>(geometry_.updatePeriod, q - geometry_.fifo), q);
    std::vector<float> embeddings = cache_;
    embeddings.insert(embeddings.end(), fifo_.begin(), fifo_.begin() + pop * d_);
    // Until the first compression the cache's probabilities are those of this call.
    std::vector<float> probs = compressed_ ? cacheProbs_ : std::vector<float>(frameProbs, frameProbs + nc * K);
    // The popped rows sit right after the nc cache rows in this call's input, so their
    // probabilities start at row nc.
    probs.insert(probs.end(), frameProbs + nc * K, frameProbs + (nc + pop) * K);
    fifo_.erase(fifo_.begin(), fifo_.begin() + pop * d_);
    if (nc + pop > model_.hparams().cacheLength) {
        Kept kept = compress(embeddings, probs);
        cache_ = std::move(kept.embeddings);
        cacheProbs_ = std::move(kept.probabilities);
        compressed_ = true;
    } else {
        cache_ = std::move(embeddings);
        cacheProbs_ = std::move(probs);
    }
}

SpeakerCache::Kept SpeakerCache::compress(const std::vector<float>& embeddings,
                                          const std::vector<float>& probabilities) const {
    const DiarizationHparams& hp = model_.hparams();
    const int64_t K = speakers_, S = hp.cacheLength, sil = hp.silenceFramesPerSpeaker;
    const int64_t N = int64_t(probabilities.size()) / K;
    // Each speaker's share of the cache after its silence slots. For example, 200 rows, 4 speakers
    // and 5 silence frames give 50 - 5 = 45, and a rate of 0.5 then makes 22 rows.
    const int64_t budget = S / K - sil;
    const int64_t minPositive = int64_t(std::floor(double(budget) * hp.minPosScoresRate));
    const int64_t strong = int64_t(std::floor(double(budget) * hp.strongBoostRate));
    const int64_t weak = int64_t(std::floor(double(budget) * hp.weakBoostRate));
    const double tau = hp.predScoreThreshold, minusInf = -std::numeric_limits<double>::infinity();

    // How well each row stands for one speaker alone: log-odds of the speaker, plus the
    // log-probability that every speaker is silent, against a coin toss.
    std::vector<double> score(size_t(N * K));  // [speaker][row]
    for (int64_t n = 0; n < N; ++n) {
        const float* p = probabilities.data() + n * K;
        double silent = 0.0;
        for (int64_t j = 0; j < K; ++j) silent += std::log(std::max(1.0 - double(p[j]), tau));
        for (int64_t k = 0; k < K; ++k) {
            const double pk = p[k];
            // The speaker's own silence term cancels, leaving log(2 pk) plus the log-probability
            // that the others are silent. With pk = 0.9 and the rest at 0 the score is about 0.59;
            // a second speaker at 0.9 lowers it to about -1.7. So a positive score means clear,
            // single speech. The floor tau keeps the logarithms finite.
            score[size_t(k * N + n)] = pk > 0.5 ? std::log(std::max(pk, tau)) - std::log(std::max(1.0 - pk, tau)) +
                                                      silent - std::log(0.5)
                                                : minusInf;
        }
    }
    std::vector<int64_t> order(static_cast<size_t>(N));
    // Adds `boost` to the `count` highest scores of speaker k.
    auto boostTop = [&](int64_t k, int64_t count, double boost) {
        double* s = score.data() + k * N;
        std::iota(order.begin(), order.end(), 0);
        const int64_t c = std::min(count, N);
        std::partial_sort(order.begin(), order.begin() + c, order.end(),
                          [&](int64_t a, int64_t b) { return s[a] > s[b] || (s[a] == s[b] && a < b); });
        // A row at minus infinity stays there whatever is added, so a boost cannot bring back a
        // dropped row.
        for (int64_t i = 0; i < c; ++i) s[order[size_t(i)]] += boost;
    };
    for (int64_t k = 0; k < K; ++k) {
        double* s = score.data() + k * N;
        // A speaker with enough clear frames keeps only those: overlapped frames are dropped.
        const int64_t positive = std::count_if(s, s + N, [](double v) { return v > 0; });
        if (positive >= minPositive) {
            for (int64_t n = 0; n < N; ++n)
                if (s[n] <= 0) s[n] = minusInf;
        }
        // Rows past the cache length came from the FIFO just now.
        for (int64_t n = S; n < N; ++n) s[n] += hp.scoresBoostLatest;
        boostTop(k, strong, 2.0 * std::log(2.0));
        // This ranks the scores already boosted above, so a row picked both times gains 3 log 2 in
        // total.
        boostTop(k, weak, std::log(2.0));
    }

    // Speaker-major candidates, each speaker's rows followed by its silence slots (always kept);
    // the cacheLength best, in speaker-major order; dropped picks become silence.
    const int64_t width = N + sil, total = K * width;
    // A flat index is k * width + n. With N = 400 and 5 silence slots, width is 405 and index 812
    // is speaker 2, row 2; rows 400 to 404 are silence slots, whose infinite score puts them ahead
    // of every real row.
    auto flatScore = [&](int64_t f) {
        const int64_t k = f / width, n = f % width;
        return n >= N ? std::numeric_limits<double>::infinity() : score[size_t(k * N + n)];
    };
    std::vector<int64_t> flat(static_cast<size_t>(total));
    std::iota(flat.begin(), flat.end(), 0);
    // Ties go to the lower index, which makes the selection deterministic. One row can be picked
    // for several speakers and is then stored once for each.
    std::partial_sort(flat.begin(), flat.begin() + S, flat.end(), [&](int64_t a, int64_t b) {
        const double sa = flatScore(a), sb = flatScore(b);
        return sa > sb || (sa == sb && a < b);
    });
    flat.resize(size_t(S));
    for (int64_t& f : flat)
        if (flatScore(f) == minusInf) f = total;  // sorts last
    // Plain index order groups the picks by speaker and keeps each speaker's rows in their order
    // of arrival; the dropped picks gather at the end.
    std::sort(flat.begin(), flat.end());

    Kept kept;
    kept.embeddings.resize(size_t(S * d_));
    kept.probabilities.assign(size_t(S * K), 0.0f);
    const float* silence = model_.silenceEmbedding();
    for (int64_t i = 0; i < S; ++i) {
        const int64_t f = flat[size_t(i)];
        // total maps to N, the first silence slot, so dropped picks and silence slots share one
        // path. Their probabilities stay at the zeros assigned above.
        const int64_t n = f == total ? N : f % width;
        float* dst = kept.embeddings.data() + i * d_;
        if (n >= N) {
            std::copy(silence, silence + d_, dst);
        } else {
            std::copy(embeddings.begin() + n * d_, embeddings.begin() + (n + 1) * d_, dst);
            std::copy(probabilities.begin() + n * K, probabilities.begin() + (n + 1) * K,
                      kept.probabilities.begin() + i * K);
        }
    }
    return kept;
}

}  // namespace mb
