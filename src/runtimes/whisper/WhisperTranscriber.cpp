/*
 * Turns encoded audio windows into timed text by driving a decoder backend token by token. For
 * each window, transcribe encodes it, settles the language if needed, builds a prompt and runs
 * decodeWindow, again at higher temperatures while the quality thresholds fail. Each step of
 * decodeWindow filters the logits by the timestamp rules, picks a token and feeds it back. The
 * timestamps sampled then cut the tokens into segments and decide where the next window starts. A
 * window must be encoded before anything is decoded on it, and the decoder is reset before each
 * pass.
 */
#include "runtimes/whisper/WhisperTranscriber.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace mb {

namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr int kWindowFrames = 3000;
constexpr double kFrameSeconds = 0.01;
// One timestamp step is two mel frames, which is why a timestamp offset is doubled when it becomes
// a seek position.
constexpr double kTimestampSeconds = 0.02;

// log(sum(exp(v))) over [begin, end), and the log-softmax normaliser of the whole row.
double logSumExp(const float* v, int64_t begin, int64_t end) {
    float m = kNegInf;
    for (int64_t i = begin; i < end; ++i) m = std::max(m, v[i]);
    // An empty or fully suppressed range stops here; going on would subtract infinity from
    // infinity and give NaN.
    if (m == kNegInf) return -std::numeric_limits<double>::infinity();
    double s = 0.0;
    // Taking the maximum out first keeps exp at or below 1, so large logits can't overflow.
    for (int64_t i = begin; i < end; ++i) s += std::exp(double(v[i] - m));
    return double(m) + std::log(s);
}

std::string timestampText(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "<|%.2f|>", seconds);
    return buf;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\n\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\n\r") - b + 1);
}

}  // namespace

WhisperTranscriber::WhisperTranscriber(const WhisperVocabulary& vocabulary, int32_t nVocab, int32_t textContext,
                                       WhisperDecoderBackend& backend)
    : vocabulary_(vocabulary), nVocab_(nVocab), textContext_(textContext), backend_(backend) {}

// Text that repeats itself compresses well and scores high: 300 bytes packed into 100 give 3.0.
// Empty text and a failed compression give 0, the lowest score.
float WhisperTranscriber::compressionRatio(const std::string& text) {
    if (text.empty()) return 0.0f;
    uLongf size = compressBound(uLong(text.size()));
    std::vector<Bytef> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK || size == 0) {
        return 0.0f;
    }
    return float(double(text.size()) / double(size));
}

// Works in place by setting forbidden tokens to minus infinity. The rules rely on the order of the
// ids: text below eot, other special tokens between eot and timestampBegin, timestamps from there
// to the end.
double WhisperTranscriber::applyFilters(std::vector<float>& logits, const std::vector<int32_t>& sampled,
                                        const WhisperDecodingOptions& o) const {
    const auto& sp = vocabulary_.special();
    const int32_t tb = sp.timestampBegin;
    const int32_t n = int32_t(logits.size());
    float* l = logits.data();
    const bool first = sampled.empty();

    // Special tokens other than end-of-text and timestamps never appear in a transcript.
    for (int32_t i = sp.eot + 1; i < std::min(tb, n); ++i) l[i] = kNegInf;
    for (int32_t id : o.suppressTokens) {
        if (id >= 0 && id < n) l[id] = kNegInf;
    }
    // Only the first token is held to this, so a pass can't open with end-of-text or a lone space;
    // later steps may choose both.
    if (first && o.suppressBlank) {
        l[sp.eot] = kNegInf;
        if (const auto blank = vocabulary_.find(" ")) l[*blank] = kNegInf;
    }
    if (o.withoutTimestamps) {
        for (int32_t i = tb; i < n; ++i) l[i] = kNegInf;
        return logSumExp(l, 0, n);
    }

    // Timestamps come in pairs: a timestamp after text must be followed by another
    // timestamp or the end; after two timestamps in a row (or one at the start) text follows.
    const size_t count = sampled.size();
    const bool lastWasTimestamp = count >= 1 && sampled[count - 1] >= tb;
    // With fewer than two tokens this counts as true, so a single opening timestamp is treated
    // like a finished pair and text must follow it.
    const bool penultimateWasTimestamp = count < 2 || sampled[count - 2] >= tb;
    if (lastWasTimestamp) {
        if (penultimateWasTimestamp) {
            for (int32_t i = tb; i < n; ++i) l[i] = kNegInf;
        } else {
            // Text followed by one timestamp: ordinary text is ruled out, which leaves end-of-text
            // or a second timestamp.
            for (int32_t i = 0; i < sp.eot; ++i) l[i] = kNegInf;
        }
    }
    // Timestamps never go back; a new segment starts after the last one unless
    // repeats are allowed.
    int32_t lastTimestamp = -1;
    for (auto it = sampled.rbegin(); it != sampled.rend(); ++it) {
        if (*it >= tb) {
            lastTimestamp = *it;
            break;
        }
    }
    if (lastTimestamp >= 0) {
        const bool closing = lastWasTimestamp && !penultimateWasTimestamp;
        // The bound is the lowest timestamp still allowed. After text and then tb + 50, the pair
        // may be completed by tb + 50 again, so the next segment can start where this one ended.
        // After tb + 50 and then text, the closing timestamp must be at least tb + 51, so that no
        // segment has zero length, unless repeats are allowed.
        const int32_t bound = (o.allowRepeatedTimestamps || closing) ? lastTimestamp : lastTimestamp + 1;
        for (int32_t i = tb; i < std::min(bound, n); ++i) l[i] = kNegInf;
    }
    if (first) {
        if (o.forceInitialTimestamp) {
            for (int32_t i = 0; i < tb; ++i) l[i] = kNegInf;
        }
        if (o.maxInitialTimestamp) {
            // A limit of 1.0 s gives 1.0 / 0.02 = 50, so tb + 50 is the last timestamp allowed.
            // The max below keeps a negative limit from reaching into the text ids.
            const int32_t last = tb + int32_t(std::lround(*o.maxInitialTimestamp / kTimestampSeconds));
            for (int32_t i = std::max(last + 1, tb); i < n; ++i) l[i] = kNegInf;
        }
    }
    // When the timestamps together are likelier than any text token, take a timestamp.
    const double norm = logSumExp(l, 0, n);
    const double timestamps = logSumExp(l, tb, n);
    float maxText = kNegInf;
    for (int32_t i = 0; i < tb; ++i) maxText = std::max(maxText, l[i]);
    // The summed chance of the timestamps is set against the single best token below them.
    // Timestamps at 0.2, 0.15 and 0.1 make 0.45 and beat a text token at 0.4, though none of them
    // would win alone.
    if (timestamps - norm > double(maxText) - norm) {
        for (int32_t i = 0; i < tb; ++i) l[i] = kNegInf;
        return timestamps;  // what the whole range sums to now, bit for bit
    }
    return norm;
}

int32_t WhisperTranscriber::choose(const std::vector<float>& logits, float temperature, int topK) {
    const int32_t n = int32_t(logits.size());
    // Greedy choice: the first of equal maxima wins and the random generator is not advanced.
    if (temperature <= 0.0f) {
        return int32_t(std::max_element(logits.begin(), logits.end()) - logits.begin());
    }
    const int k = std::clamp(topK, 1, n);
    std::vector<int32_t>& ids = order_;
    ids.resize(static_cast<size_t>(n));
    // The previous call left the ids partly sorted, so they are written afresh; only the
    // allocation is reused.
    for (int32_t i = 0; i < n; ++i) ids[size_t(i)] = i;
    std::partial_sort(ids.begin(), ids.begin() + k, ids.end(),
                      [&](int32_t a, int32_t b) { return logits[size_t(a)] > logits[size_t(b)]; });
    const float top = logits[size_t(ids[0])];
    std::vector<double> weights;
    std::vector<int32_t> candidates;
    for (int i = 0; i < k; ++i) {
        const float v = logits[size_t(ids[size_t(i)])];
        // The ids are sorted by falling logit, so the first suppressed one ends the list and fewer
        // than k candidates may remain.
        if (v == kNegInf) break;
        // Weights are relative to the best logit, which gets 1. At temperature 0.5 a logit 1.0
        // lower gets exp(-2), about 0.14; a higher temperature evens the weights out.
        weights.push_back(std::exp(double(v - top) / double(temperature)));
        candidates.push_back(ids[size_t(i)]);
    }
    std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
    return candidates[pick(rng_)];
}

// Runs start-of-transcript alone on the window already encoded and takes the likeliest of the
// consecutive language ids. This leaves a token in the decoder, which decodeWindow clears with its
// own reset.
int32_t WhisperTranscriber::detectLanguage() {
    const auto& sp = vocabulary_.special();
    backend_.resetDecoder();
    const float* logits = backend_.decode(sp.sot, true);
    int32_t best = sp.firstLanguage;
    for (int32_t i = 0; i < sp.languageCount; ++i) {
        if (logits[sp.firstLanguage + i] > logits[best]) best = sp.firstLanguage + i;
    }
    return best;
}

std::vector<int32_t> WhisperTranscriber::promptFor(std::optional<int32_t> languageToken,
                                                  const WhisperDecodingOptions& o) const {
    const auto& sp = vocabulary_.special();
    std::vector<int32_t> prompt{sp.sot};
    if (sp.multilingual) {
        // A multilingual vocabulary needs a language here: the optional is dereferenced unchecked,
        // so callers settle it first.
        prompt.push_back(*languageToken);
        prompt.push_back(sp.transcribe);
    }
    if (o.withoutTimestamps) prompt.push_back(sp.noTimestamps);
    return prompt;
}

std::optional<int32_t> WhisperTranscriber::languageFor(const WhisperDecodingOptions& o) {
    if (!vocabulary_.special().multilingual) return std::nullopt;
    if (o.language) {
        // A language the vocabulary doesn't know falls through to detection.
        if (const auto token = vocabulary_.languageToken(*o.language)) return token;
    }
    return detectLanguage();
}

std::vector<int32_t> WhisperTranscriber::decodeWindowTokens(int64_t startFrame, int64_t contentFrames,
                                                            const WhisperDecodingOptions& o) {
    // Reseeding on each call makes sampling at a temperature above 0 repeatable for the same seed.
    rng_.seed(o.seed);
    sampledTokens_ = 0;
    backend_.encodeWindow(startFrame);
    const auto prompt = promptFor(languageFor(o), o);
    // The audio really present in the window: with 4500 content frames, a start at 3000 leaves
    // 1500 frames, or 15 s. A start past the content gives 0.
    const double seconds = double(std::clamp<int64_t>(contentFrames - startFrame, 0, kWindowFrames)) * kFrameSeconds;
    return decodeWindow(prompt, o.temperature, seconds, o, {}, {}).tokens;
}

// One pass: feeds the prompt, then samples until end-of-text, a timestamp beyond the audio, the
// token limit or a cancel. The window must already be encoded; since only the decoder is reset,
// the same encoding serves several passes.
WhisperWindowDecode WhisperTranscriber::decodeWindow(const std::vector<int32_t>& prompt, float temperature,
                                                     double windowSeconds, const WhisperDecodingOptions& o,
                                                     const WhisperShouldContinue& shouldContinue,
                                                     WhisperProgress progress) {
    const auto& sp = vocabulary_.special();
    WhisperWindowDecode r;
    r.temperature = temperature;
    backend_.resetDecoder();
    std::vector<float> logits(static_cast<size_t>(nVocab_));
    for (size_t i = 0; i < prompt.size(); ++i) {
        const bool last = i + 1 == prompt.size();
        // Logits are asked for only where they are read: at the first token for the no-speech
        // chance, at the last for the first sampled token.
        const float* out = backend_.decode(prompt[i], i == 0 || last);
        if (i == 0) {
            // The chance that the window holds no speech, read at start-of-transcript.
            const double norm = logSumExp(out, 0, nVocab_);
            r.noSpeechProb = float(std::exp(double(out[sp.noSpeech]) - norm));
        }
        // Copied because applyFilters overwrites the logits, while the backend hands out a const
        // pointer.
        if (last) std::copy(out, out + nVocab_, logits.begin());
    }
    // Prompt and sampled tokens share the text context: a context of 448 and a prompt of 3 leave
    // at most 445 steps.
    const int limit = std::min(o.sampleLength, textContext_ - int(prompt.size()));
    std::vector<int32_t>& tokens = r.tokens;
    for (int step = 0; step < limit; ++step) {
        const auto chosenFrom = std::chrono::steady_clock::now();
        const double norm = applyFilters(logits, tokens, o);
        const int32_t token = choose(logits, temperature, o.topK);
        choiceMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - chosenFrom).count();
        // Logit and normaliser both come from the filtered row, so this is the log-probability
        // among the allowed tokens. The temperature doesn't enter it, which keeps passes at
        // different temperatures comparable.
        const double logProb = double(logits[size_t(token)]) - norm;
        r.sumLogProb += float(logProb);
        if (step == 0) r.firstTokenLogProb = float(logProb);
        if (token == sp.eot) break;
        tokens.push_back(token);
        ++sampledTokens_;
        // A timestamp past the end of the audio in this window ends it.
        if (token >= sp.timestampBegin && double(token - sp.timestampBegin) * kTimestampSeconds > windowSeconds) break;
        progress.tokens = int(tokens.size());
        if (shouldContinue && !shouldContinue(progress)) {
            // The averages and the compression ratio are still zero here, so callers must check
            // cancelled before judging the pass.
            r.cancelled = true;
            return r;
        }
        // No decoder step is spent on logits that no later step would read.
        if (step + 1 < limit) {
            const float* out = backend_.decode(token, true);
            std::copy(out, out + nVocab_, logits.begin());
        }
    }
    // The extra 1 stands for end-of-text, whose log-probability is in the sum though the token
    // isn't stored; it also avoids a division by zero when nothing was sampled.
    r.avgLogProb = r.sumLogProb / float(tokens.size() + 1);
    r.compressionRatio = compressionRatio(vocabulary_.decode(tokens));
    return r;
}

std::vector<WhisperResult> WhisperTranscriber::transcribe(int64_t contentFrames, const WhisperDecodingOptions& o,
                                                          const WhisperShouldContinue& shouldContinue) {
    const auto& sp = vocabulary_.special();
    const int32_t tb = sp.timestampBegin;
    rng_.seed(o.seed);
    sampledTokens_ = 0;

    // Where to decode, in mel frames.
    std::vector<std::pair<int64_t, int64_t>> clips;
    // Times are read as start and end pairs in seconds, and a last start without an end runs to
    // the end of the audio. {2, 5, 8} gives frames 200 to 500 and 800 to the end. Pairs left empty
    // after clamping are dropped.
    for (size_t i = 0; i < o.clipTimestamps.size(); i += 2) {
        const int64_t start = std::clamp<int64_t>(std::llround(double(o.clipTimestamps[i]) * 100.0), 0, contentFrames);
        const int64_t end = i + 1 < o.clipTimestamps.size()
                                ? std::clamp<int64_t>(std::llround(double(o.clipTimestamps[i + 1]) * 100.0), 0, contentFrames)
                                : contentFrames;
        if (start < end) clips.emplace_back(start, end);
    }
    if (o.clipTimestamps.empty()) clips.emplace_back(0, contentFrames);

    WhisperResult result;
    std::optional<int32_t> languageToken;
    if (sp.multilingual && o.language) languageToken = vocabulary_.languageToken(*o.language);
    result.language = sp.multilingual ? (languageToken ? vocabulary_.languageCode(*languageToken) : "") : "en";

    WhisperProgress progress;
    progress.totalSeconds = double(contentFrames) * kFrameSeconds;
    bool languageKnown = !sp.multilingual || languageToken.has_value();
    for (const auto& [clipStart, clipEnd] : clips) {
        int64_t seek = clipStart;
        while (seek < clipEnd) {
            progress.seconds = double(seek) * kFrameSeconds;
            progress.tokens = 0;
            // Stopping between windows still returns the segments finished so far.
            if (shouldContinue && !shouldContinue(progress)) return {result};
            ++progress.window;
            const int64_t segmentSize = std::min<int64_t>(kWindowFrames, clipEnd - seek);
            const double timeOffset = double(seek) * kFrameSeconds;
            const double segmentDuration = double(segmentSize) * kFrameSeconds;
            backend_.encodeWindow(seek);
            if (!languageKnown) {
                // Detected once, on the first window encoded, and then kept for all later windows
                // and clips.
                languageToken = detectLanguage();
                result.language = vocabulary_.languageCode(*languageToken);
                languageKnown = true;
            }
            const std::vector<int32_t> prompt = promptFor(languageToken, o);

            WhisperWindowDecode d;
            // The first attempt always runs. With a temperature of 0, an increment of 0.2 and a
            // fallback count of 2, the attempts use 0, 0.2 and 0.4. The last one is kept even if
            // it fails the thresholds too.
            for (int attempt = 0; attempt <= std::max(0, o.temperatureFallbackCount); ++attempt) {
                const float t = o.temperature + float(attempt) * o.temperatureIncrementOnFallback;
                d = decodeWindow(prompt, t, segmentDuration, o, shouldContinue, progress);
                if (d.cancelled) return {result};
                bool fallback = false;
                if (o.compressionRatioThreshold && d.compressionRatio > *o.compressionRatioThreshold) fallback = true;
                if (o.logProbThreshold && d.avgLogProb < *o.logProbThreshold) fallback = true;
                if (o.firstTokenLogProbThreshold && d.firstTokenLogProb < *o.firstTokenLogProbThreshold) fallback = true;
                // A silent window is not decoded again.
                if (o.noSpeechThreshold && d.noSpeechProb > *o.noSpeechThreshold && o.logProbThreshold &&
                    d.avgLogProb < *o.logProbThreshold) {
                    fallback = false;
                }
                if (!fallback) break;
            }

            bool skip = false;
            if (o.noSpeechThreshold) {
                skip = d.noSpeechProb > *o.noSpeechThreshold;
                // Confident text overrules a high no-speech chance, so the window is kept.
                if (o.logProbThreshold && d.avgLogProb > *o.logProbThreshold) skip = false;
            }
            if (skip) {
                seek += segmentSize;
                continue;
            }

            const std::vector<int32_t>& tokens = d.tokens;
            // Builds a segment from tokens [begin, end). Unless special tokens are skipped, each
            // timestamp is written into the text as a time in the whole audio, after the text
            // collected before it has been decoded.
            auto makeSegment = [&](size_t begin, size_t end, double start, double stop) {
                WhisperSegment s;
                s.tokens.assign(tokens.begin() + long(begin), tokens.begin() + long(end));
                std::vector<int32_t> text;
                for (int32_t id : s.tokens) {
                    if (id >= tb && !o.skipSpecialTokens) {
                        s.text += vocabulary_.decode(text) + timestampText(double(id - tb) * kTimestampSeconds + timeOffset);
                        text.clear();
                    } else if (id < tb) {
                        text.push_back(id);
                    }
                }
                s.text += vocabulary_.decode(text);
                // A sampled timestamp may lie beyond the window's audio, so both times are held
                // within the window.
                s.start = std::clamp(start, timeOffset, timeOffset + segmentDuration);
                s.end = std::clamp(stop, timeOffset, timeOffset + segmentDuration);
                s.avgLogProb = d.avgLogProb;
                s.noSpeechProb = d.noSpeechProb;
                s.compressionRatio = d.compressionRatio;
                s.temperature = d.temperature;
                return s;
            };
            auto timeOf = [&](int32_t id) { return timeOffset + double(id - tb) * kTimestampSeconds; };
            // A segment that opens with text (the first token may be text) starts where the window does.
            auto startOf = [&](size_t begin) { return tokens[begin] >= tb ? timeOf(tokens[begin]) : timeOffset; };

            std::vector<WhisperSegment> segments;
            int64_t nextSeek = seek + segmentSize;
            const size_t n = tokens.size();
            // Text closed by one lone timestamp means that nothing follows in this window, so the
            // seek moves past all of it.
            const bool singleTimestampEnding = n >= 2 && tokens[n - 2] < tb && tokens[n - 1] >= tb;
            std::vector<size_t> slices;
            for (size_t i = 1; i < n; ++i) {
                // A cut falls between two neighbouring timestamps. The tokens tb, a, tb+100,
                // tb+100, b, tb+250, tb+250, c are cut at 3 and 6, giving segments from 0 to 2 s
                // and from 2 to 5 s of the window.
                if (tokens[i - 1] >= tb && tokens[i] >= tb) slices.push_back(i);
            }
            if (!o.withoutTimestamps && !slices.empty()) {
                if (singleTimestampEnding) slices.push_back(n);
                size_t last = 0;
                for (size_t cut : slices) {
                    if (cut > last) segments.push_back(makeSegment(last, cut, startOf(last), timeOf(tokens[cut - 1])));
                    last = cut;
                }
                // Text after the last cut is unfinished and is left for the next window, which
                // starts at the last closing timestamp. In the example above, c is dropped and the
                // seek moves by 250 * 2 = 500 frames.
                if (!singleTimestampEnding) nextSeek = seek + int64_t(tokens[last - 1] - tb) * 2;
            } else {
                // Without a pair the window becomes one segment, ending at its last timestamp. If
                // there is none, or it is tb itself, which would give zero length, the segment
                // lasts the whole window.
                double duration = segmentDuration;
                for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
                    if (*it >= tb) {
                        if (*it != tb) duration = double(*it - tb) * kTimestampSeconds;
                        break;
                    }
                }
                if (n > 0) segments.push_back(makeSegment(0, n, timeOffset, timeOffset + duration));
            }
            // Segments that start at the very end of a full window are decoded again
            // at the start of the next one.
            if (segmentSize == kWindowFrames && seek + segmentSize < clipEnd && nextSeek == seek + segmentSize) {
                const double clipFrom = timeOffset + segmentDuration - double(o.windowClipTime);
                // With a window starting at 60 s and a clip time of 1 s, a last segment starting
                // at 89.5 s is removed and the next window begins at frame 8950. One segment
                // always stays.
                while (segments.size() > 1 && segments.back().start >= clipFrom) {
                    nextSeek = std::llround(segments.back().start / kFrameSeconds);
                    segments.pop_back();
                }
            }
            for (auto& s : segments) {
                if (!trimmed(s.text).empty() && s.end >= s.start) result.segments.push_back(std::move(s));
            }
            // Moves on by at least one frame, since a last timestamp of tb would leave the seek
            // where it was and repeat the window forever.
            seek = std::max(nextSeek, seek + 1);
        }
    }
    return {result};
}

}  // namespace mb
