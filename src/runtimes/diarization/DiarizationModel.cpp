/*
 * Opens a GGUF model, holds its metadata and tensors to the one architecture this runtime
 * computes, and keeps pointers to the weights. The hyperparameters are read first, because the
 * expected tensor shapes are worked out from them. The weights stay in the file's mapping, so
 * file_ has to live as long as the pointers do. On request, packedLayers() makes one copy of the
 * layer matrices in the layout of the row kernels, under a lock, and gives the mapping's pages
 * back as it goes.
 */
#include "runtimes/diarization/DiarizationModel.h"

#include "runtimes/ggml/CpuPlan.h"
#include "runtimes/ggml/TensorCheck.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace mb {

namespace {

using ggml::GgmlTensor;
using ggml::GgmlType;

const std::string kEnc = "sortformer.encoder.";
const std::string kPre = "sortformer.preprocessor.";
const std::string kScore = "sortformer.scoring.";

// The whole pages of a tensor's bytes in the file's mapping, dropped from the process's memory:
// the mapping is private and never written, so a later read maps them from the file again.
void releasePages(const GgmlTensor& w) {
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(w.data), end = begin + uintptr_t(w.rowBytes() * w.rows());
    // The start is rounded up and the end down, so a page shared with a neighbouring tensor stays.
    // With pages of 4096 bytes, a tensor from 5000 to 20000 gives 8192 to 16384: two pages are
    // dropped.
    const uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    // A tensor inside a single page ends up with last below first, and the unsigned difference
    // would wrap to a huge length.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace

std::shared_ptr<const DiarizationModel> DiarizationModel::load(const std::string& path) {
    ggml::logCpuPlanOnce();
    std::shared_ptr<DiarizationModel> model(new DiarizationModel(path));
    model->readHparams();
    model->readTensors();
    return model;
}

DiarizationModel::DiarizationModel(const std::string& path) : file_(std::make_unique<ggml::GgufFile>(path)) {}

void DiarizationModel::readHparams() {
    const ggml::GgufFile& f = *file_;
    const ggml::MetadataCheck c(f);
    c.text("general.architecture", "sortformer");
    const std::string version = f.string("sortformer.version");
    c.require(version == "v3", "sortformer.version is '" + version + "': " +
                                   (version == "v2" ? "a Streaming Sortformer v2 model, " : "") +
                                   "this runtime runs only Nemotron 3 Diarization ('v3')");
    c.text(kEnc + "type", "transformer_rope");
    c.text(kEnc + "subsampling_type", "feature_stacking");
    hp_.dModel = c.count(kEnc + "d_model", 8, 8192);
    hp_.nLayers = c.count(kEnc + "n_layers", 1, 256);
    hp_.nHeads = c.count(kEnc + "n_heads", 1, 256);
    // Rotary positions turn the values of a head in pairs, so a head needs an even width. A
    // d_model of 24 with 8 heads divides evenly but gives heads of 3 and is refused; 32 gives 4
    // and passes.
    c.require(hp_.dModel % hp_.nHeads == 0 && hp_.headDim() % 2 == 0,
              kEnc + "d_model is not an even multiple of " + kEnc + "n_heads");
    hp_.dFf = c.count(kEnc + "d_ff", 1, 65536);
    c.exactly(kEnc + "conv_kernel_size", 0);
    hp_.stacking = c.count(kEnc + "subsampling_factor", 1, 64);
    hp_.featIn = c.count(kEnc + "feat_in", 1, 1024);
    c.flag(kEnc + "xscaling", false);
    c.flag(kEnc + "use_bias", true);
    c.flag(kEnc + "qkv_bias", false);
    c.flag(kEnc + "qk_norm", false);
    c.flag(kEnc + "pre_block_norm", true);
    c.text(kEnc + "att_context_style", "regular");
    hp_.posEmbMaxLen = c.count(kEnc + "pos_emb_max_len", 1, 1 << 20);
    hp_.ropeBase = c.realIn(kEnc + "rope_base", 1.0, 1e9);
    c.real(kEnc + "rotary_fraction", 1.0);

    c.exactly("sortformer.transformer.n_layers", 0);
    hp_.hidden = c.count("sortformer.transformer.hidden_size", 1, 8192);
    hp_.speakers = c.count("sortformer.num_speakers", 1, 64);
    c.flag("sortformer.high_resolution", true);
    c.exactly("sortformer.output_subsampling_factor", 1);
    // Stacking joins this many feature frames into one encoder step, and the upsampler has to make
    // as many again for the output to be back at the feature frame rate. With a factor of 8, eight
    // frames go into a step and eight come out.
    c.exactly("sortformer.upsample_factor", hp_.stacking);
    c.flag("sortformer.learnable_silence", true);

    c.exactly(kPre + "sample_rate", 16000);
    c.real(kPre + "window_size", 0.025);
    c.real(kPre + "window_stride", 0.01);
    c.exactly(kPre + "n_fft", 512);
    c.exactly(kPre + "features", hp_.featIn);
    c.text(kPre + "normalize", "NA");
    hp_.preemph = c.realIn(kPre + "preemph", 0.0, 0.999999);
    c.require(std::fabs(f.real(kPre + "log_zero_guard") - 5.9604644775390625e-08) < 1e-12,
              kPre + "log_zero_guard is " + std::to_string(f.real(kPre + "log_zero_guard")) +
                  "; this runtime supports only 2^-24");

    hp_.silenceFramesPerSpeaker = c.count(kScore + "spkcache_sil_frames_per_spk", 1, 64);
    hp_.predScoreThreshold = c.realIn(kScore + "pred_score_threshold", 1e-6, 0.5);
    hp_.scoresBoostLatest = c.realIn(kScore + "scores_boost_latest", 0.0, 100.0);
    hp_.strongBoostRate = c.realIn(kScore + "strong_boost_rate", 0.0, 10.0);
    hp_.weakBoostRate = c.realIn(kScore + "weak_boost_rate", 0.0, 10.0);
    hp_.minPosScoresRate = c.realIn(kScore + "min_pos_scores_rate", 0.0, 10.0);
    hp_.cacheLength = c.count("sortformer.streaming.spkcache_len", 1, 1 << 16);
    // A speaker's even share of the cache must be larger than its silence frames. With 4 speakers
    // and 3 silence frames each, a length of 12 gives a share of 3 and is refused; 16 gives 4,
    // which leaves one frame for speech.
    c.require(hp_.cacheLength / hp_.speakers > hp_.silenceFramesPerSpeaker,
              "sortformer.streaming.spkcache_len leaves no cache frames per speaker");
}

// A row holds `in` values and there are `out` rows, one per output. Callers keep the address of
// the result, which stays good as long as file_ does.
const GgmlTensor& DiarizationModel::matrix(const std::string& name, int64_t in, int64_t out) const {
    return ggml::expectTensor(*file_, name, {in, out}, {GgmlType::f32, GgmlType::f16, GgmlType::q8_0});
}

// Only f32 is accepted, because the bytes are read in place as floats with no conversion.
const float* DiarizationModel::vector(const std::string& name, int64_t n) const {
    return reinterpret_cast<const float*>(ggml::expectTensor(*file_, name, {n}, {GgmlType::f32}).data);
}

void DiarizationModel::readTensors() {
    const int64_t d = hp_.dModel, h = hp_.hidden, up = hp_.stacking;
    // An FFT of 512 points has 512 / 2 + 1 = 257 bins, the row length of a mel filter;
    // readHparams() has already held n_fft to 512.
    melFilters_ = reinterpret_cast<const float*>(
        ggml::expectTensor(*file_, "preprocessor.fb", {257, hp_.featIn}, {GgmlType::f32}).data);
    stack_ = &matrix("encoder.pre_encode.proj.weight", up * hp_.featIn, d);
    // Refused rather than ignored: the model has no place for this bias, and the results would be
    // wrong without any sign of it.
    if (file_->tensors().count("encoder.pre_encode.proj.bias"))
        file_->fail("tensor 'encoder.pre_encode.proj.bias' is present; the stacking projection has no bias");
    embedNormW_ = vector("encoder.embed_norm.weight", d);
    embedNormB_ = vector("encoder.embed_norm.bias", d);
    layers_.resize(size_t(hp_.nLayers));
    for (int n = 0; n < hp_.nLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        DiarizationLayer& L = layers_[size_t(n)];
        L.norm1W = vector(p + "norm1.weight", d);
        L.norm1B = vector(p + "norm1.bias", d);
        // One matrix yields query, key and value together, hence 3 * d outputs.
        L.qkv = &matrix(p + "attn.w_qkv.weight", d, 3 * d);
        if (file_->tensors().count(p + "attn.w_qkv.bias"))
            file_->fail("tensor '" + p + "attn.w_qkv.bias' is present although sortformer.encoder.qkv_bias is false");
        L.out = &matrix(p + "attn.out_proj.weight", d, d);
        L.outBias = vector(p + "attn.out_proj.bias", d);
        L.norm2W = vector(p + "norm2.weight", d);
        L.norm2B = vector(p + "norm2.bias", d);
        L.fc1 = &matrix(p + "ffn.net.0.weight", d, hp_.dFf);
        L.fc1Bias = vector(p + "ffn.net.0.bias", hp_.dFf);
        L.fc2 = &matrix(p + "ffn.net.3.weight", hp_.dFf, d);
        L.fc2Bias = vector(p + "ffn.net.3.bias", d);
    }
    finalNormW_ = vector("encoder.final_norm.weight", d);
    finalNormB_ = vector("encoder.final_norm.bias", d);
    proj_ = &matrix("encoder_proj.weight", d, h);
    projBias_ = vector("encoder_proj.bias", h);
    // The kernel spans 3 steps, so its rows are too short for the 32-value blocks of q8_0, and
    // only the float types are allowed.
    const GgmlTensor& conv =
        ggml::expectTensor(*file_, "subpixel_upsample.weight", {3, h, up * h}, {GgmlType::f16, GgmlType::f32});
    // A copy of the descriptor, not of the weights: viewed as a matrix, the convolution becomes a
    // plain product. With h = 192 and up = 8, {3, 192, 1536} turns into {576, 1536}. The three
    // steps of a channel lie side by side in a row, so the input has to be gathered in that order.
    upsample_ = conv;
    upsample_.nDims = 2;
    upsample_.ne = {3 * h, up * h, 1, 1};
    upsampleBias_ = vector("subpixel_upsample.bias", up * h);
    dense_ = &matrix("head.first_hidden_to_hidden.weight", h, h);
    denseBias_ = vector("head.first_hidden_to_hidden.bias", h);
    speakerOut_ = &matrix("head.single_hidden_to_spks.weight", h, hp_.speakers);
    speakerOutBias_ = vector("head.single_hidden_to_spks.bias", hp_.speakers);
    silence_ = vector("learnable_sil_emb", d);
}

// Works in two passes: the first lays out offsets and adds up the size, the second packs into a
// single allocation. The lock is held throughout, so a second caller waits for the finished copy.
// Later calls return the first call's layout whatever kernels they pass, so callers must stay with
// the same ones.
const std::vector<DiarizationModel::PackedLayer>& DiarizationModel::packedLayers(const ggml::FusedRowKernels& rk) const {
    const std::lock_guard lock(packing_);
    if (packed_) return packedLayers_;
    std::vector<std::array<int64_t, 4>> offsets(layers_.size());
    int64_t total = 0;
    for (size_t n = 0; n < layers_.size(); ++n) {
        const DiarizationLayer& L = layers_[n];
        const std::array<const GgmlTensor*, 4> weights{L.qkv, L.out, L.fc1, L.fc2};
        // A layer is packed whole or not at all: one weight the kernels have no groups for marks
        // all four offsets with -1, and the layer's entries keep their initial value.
        if (std::any_of(weights.begin(), weights.end(), [&](const GgmlTensor* w) { return rk.groups(*w) == 0; })) {
            offsets[n].fill(-1);
            continue;
        }
        for (size_t i = 0; i < 4; ++i) {
            offsets[n][i] = total;
            // Rounded up to whole cache lines: 100 bytes take 128, so the next part starts aligned
            // as well.
            total += (rk.packedBytes(*weights[i]) + 63) / 64 * 64;
        }
    }
    // Not a vector: its zeros would touch every page at once, while the file's pages are still
    // in memory. A line's worth past the end, so that the parts start on a cache line.
    const size_t bytes = size_t(total + 64);
    // The deleter carries the size, which the pointer alone does not tell.
    packedBytes_ = {static_cast<uint8_t*>(ggml::allocateHugePages(bytes)), PackedRelease{bytes}};
    // The negated address modulo 64 is the distance to the next cache line: an address 16 past a
    // line moves on by 48, an aligned one by 0. The shift is at most 63, which the extra 64 bytes
    // cover.
    uint8_t* const base = packedBytes_.get() + (-reinterpret_cast<uintptr_t>(packedBytes_.get()) % 64);
    packedLayers_.assign(layers_.size(), PackedLayer{});
    // A layer at a time on the calling thread, its file pages given back before the next is
    // read, so that the packed copy and the file's are never both in memory. The pool's threads
    // would take longer: their page faults on the new memory wait on one another.
    for (size_t n = 0; n < layers_.size(); ++n) {
        if (offsets[n][0] < 0) continue;
        const DiarizationLayer& L = layers_[n];
        const std::array<const GgmlTensor*, 4> weights{L.qkv, L.out, L.fc1, L.fc2};
        for (size_t i = 0; i < 4; ++i) {
            uint8_t* const at = base + offsets[n][i];
            rk.pack(*weights[i], 0, rk.groups(*weights[i]), at);
            packedLayers_[n][i] = at;
        }
        // Only after all four weights are packed, since pack() reads them from these pages.
        for (const GgmlTensor* w : weights) releasePages(*w);
    }
    // Set last, so that an exception on the way, such as a failed allocation, leaves it false and
    // the next call starts over.
    packed_ = true;
    return packedLayers_;
}

}  // namespace mb
