/*
 * Builds a complete model file in memory as metadata and a tensor list, then has the GGUF writer
 * ask for each tensor's values as it goes. Metadata and shapes both come from the same
 * hyper-parameters, so without hooks they agree with each other. Each hook runs once its own list
 * is complete and before anything is written. Fills are looked up by tensor name, which lets a
 * hook reorder or drop tensors freely. The same seed and hooks give the same weights on every
 * call, because the generator is created anew in each write.
 */
#include "runtimes/diarization/DiarizationModelWriter.h"

#include <cmath>
#include <map>

namespace mb {

namespace {

using ggml::GgmlType;
constexpr auto u32 = ggml::ggufU32;
constexpr auto f32 = ggml::ggufF32;
constexpr auto flag = ggml::ggufBool;
constexpr auto str = ggml::ggufString;

// How a tensor's values are drawn: linear scales by fan-in, norm stays near 1, bias and small stay
// near 0, and filters copies the mel filterbank without drawing.
enum class Fill { linear, norm, bias, small, filters };

}  // namespace

DiarizationModelWriter::DiarizationModelWriter(DiarizationHparams hp, uint32_t seed) : hp_(hp), seed_(seed) {}

// Widths stay multiples of 32 because q8_0 stores rows in blocks of 32 values: 64, 128 and 32
// here. Each head gets 64 / 4 = 16 values, an even count, as the rotary pairs need.
DiarizationHparams DiarizationModelWriter::tinyHparams() {
    DiarizationHparams hp;
    hp.dModel = 64;
    hp.nLayers = 2;
    hp.nHeads = 4;
    hp.dFf = 128;
    hp.hidden = 32;
    return hp;
}

// The defaults of DiarizationHparams are the full sizes, so changing a default there changes these
// files too.
DiarizationHparams DiarizationModelWriter::fullHparams() { return DiarizationHparams(); }

void DiarizationModelWriter::write(const std::string& path) const {
    const DiarizationHparams& hp = hp_;
    ggml::GgufMetadata md;
    const std::string e = "sortformer.encoder.", p = "sortformer.preprocessor.", s = "sortformer.scoring.",
                      st = "sortformer.streaming.", tr = "sortformer.transformer.";
    md.emplace_back("general.architecture", str("sortformer"));
    md.emplace_back("general.name", str("Nemotron-3-Diarization.q8_0"));
    md.emplace_back("sortformer.version", str("v3"));
    md.emplace_back("general.file_type", u32(7));
    md.emplace_back(e + "d_model", u32(hp.dModel));
    md.emplace_back(e + "n_layers", u32(hp.nLayers));
    md.emplace_back(e + "n_heads", u32(hp.nHeads));
    md.emplace_back(e + "d_ff", u32(hp.dFf));
    md.emplace_back(e + "conv_kernel_size", u32(0));
    md.emplace_back(e + "subsampling_factor", u32(hp.stacking));
    md.emplace_back(e + "subsampling_conv_channels", u32(256));
    md.emplace_back(e + "feat_in", u32(hp.featIn));
    md.emplace_back(e + "xscaling", flag(false));
    md.emplace_back(e + "use_bias", flag(true));
    md.emplace_back(e + "pos_emb_max_len", u32(hp.posEmbMaxLen));
    md.emplace_back(e + "conv_norm", str("batch_norm"));
    md.emplace_back(e + "conv_context", str("symmetric"));
    md.emplace_back(e + "att_context_style", str("regular"));
    md.emplace_back(e + "type", str("transformer_rope"));
    md.emplace_back(e + "subsampling_type", str("feature_stacking"));
    md.emplace_back(e + "qkv_bias", flag(false));
    md.emplace_back(e + "qk_norm", flag(false));
    md.emplace_back(e + "pre_block_norm", flag(true));
    md.emplace_back(e + "rope_base", f32(hp.ropeBase));
    md.emplace_back(e + "rotary_fraction", f32(1.0));
    // Only the width is taken from the hyper-parameters in this group; the blocks are described by
    // the encoder keys above.
    md.emplace_back(tr + "n_layers", u32(0));
    md.emplace_back(tr + "hidden_size", u32(hp.hidden));
    md.emplace_back(tr + "inner_size", u32(0));
    md.emplace_back(tr + "n_heads", u32(0));
    md.emplace_back(tr + "pre_ln", flag(true));
    md.emplace_back("sortformer.num_speakers", u32(hp.speakers));
    md.emplace_back("sortformer.high_resolution", flag(true));
    // Stacking takes 8 mel frames into one encoder frame and upsampling gives 8 back, so output
    // frames match mel frames one to one.
    md.emplace_back("sortformer.output_subsampling_factor", u32(1));
    md.emplace_back("sortformer.upsample_factor", u32(hp.stacking));
    md.emplace_back("sortformer.learnable_silence", flag(true));
    md.emplace_back(p + "sample_rate", u32(16000));
    md.emplace_back(p + "window_size", f32(0.025));
    md.emplace_back(p + "window_stride", f32(0.01));
    // 512 points give 512 / 2 + 1 = 257 bins, the first dimension of preprocessor.fb; the
    // filterbank call below repeats this size and the sample rate, so change them together.
    md.emplace_back(p + "n_fft", u32(512));
    md.emplace_back(p + "features", u32(hp.featIn));
    md.emplace_back(p + "normalize", str("NA"));
    md.emplace_back(p + "preemph", f32(hp.preemph));
    md.emplace_back(p + "dither", f32(1e-5));
    md.emplace_back(p + "log_zero_guard", f32(5.9604644775390625e-08));
    md.emplace_back(s + "spkcache_sil_frames_per_spk", u32(hp.silenceFramesPerSpeaker));
    md.emplace_back(s + "pred_score_threshold", f32(hp.predScoreThreshold));
    md.emplace_back(s + "scores_boost_latest", f32(hp.scoresBoostLatest));
    md.emplace_back(s + "sil_threshold", f32(0.2));
    md.emplace_back(s + "strong_boost_rate", f32(hp.strongBoostRate));
    md.emplace_back(s + "weak_boost_rate", f32(hp.weakBoostRate));
    md.emplace_back(s + "min_pos_scores_rate", f32(hp.minPosScoresRate));
    md.emplace_back(st + "spkcache_len", u32(hp.cacheLength));
    md.emplace_back(st + "fifo_len", u32(0));
    // A literal, as is the update period: neither follows a changed cacheLength.
    md.emplace_back(st + "chunk_len", u32(264));
    md.emplace_back(st + "spkcache_update_period", u32(264));
    md.emplace_back(st + "chunk_left_context", u32(0));
    md.emplace_back(st + "chunk_right_context", u32(0));
    // Edits here reach the metadata alone. The shapes below still come from hp_, so a test can
    // make the two disagree.
    if (editMetadata) editMetadata(md);

    const int64_t d = hp.dModel, h = hp.hidden, up = hp.stacking, ff = hp.dFf;
    std::vector<ggml::GgufTensorSpec> ts;
    // Keyed by name, not position, since editTensors may shift the indices.
    std::map<std::string, std::pair<Fill, int64_t>> fills;  // by name: fill and fan-in
    auto add = [&](const std::string& name, GgmlType type, std::vector<int64_t> ne, Fill fill, int64_t fanIn = 1) {
        ts.push_back({name, type, std::move(ne)});
        fills[name] = {fill, fanIn};
    };
    const auto Q = GgmlType::q8_0, F16 = GgmlType::f16, F32 = GgmlType::f32;
    add("preprocessor.fb", F32, {257, hp.featIn}, Fill::filters);
    // Dimensions run fastest first, so a matrix is {inputs, outputs}: at full size 8 * 128 = 1024
    // inputs to 512 outputs.
    add("encoder.pre_encode.proj.weight", Q, {up * hp.featIn, d}, Fill::linear, up * hp.featIn);
    add("encoder.embed_norm.weight", F32, {d}, Fill::norm);
    add("encoder.embed_norm.bias", F32, {d}, Fill::bias);
    for (int n = 0; n < hp.nLayers; ++n) {
        const std::string l = "encoder.layers." + std::to_string(n) + ".";
        add(l + "norm1.weight", F32, {d}, Fill::norm);
        add(l + "norm1.bias", F32, {d}, Fill::bias);
        // Query, key and value rows share one matrix, hence 3 * d outputs; it has no bias tensor,
        // in line with qkv_bias above.
        add(l + "attn.w_qkv.weight", Q, {d, 3 * d}, Fill::linear, d);
        add(l + "attn.out_proj.weight", Q, {d, d}, Fill::linear, d);
        add(l + "attn.out_proj.bias", F32, {d}, Fill::bias);
        add(l + "norm2.weight", F32, {d}, Fill::norm);
        add(l + "norm2.bias", F32, {d}, Fill::bias);
        add(l + "ffn.net.0.weight", Q, {d, ff}, Fill::linear, d);
        add(l + "ffn.net.0.bias", F32, {ff}, Fill::bias);
        add(l + "ffn.net.3.weight", Q, {ff, d}, Fill::linear, ff);
        add(l + "ffn.net.3.bias", F32, {d}, Fill::bias);
    }
    add("encoder.final_norm.weight", F32, {d}, Fill::norm);
    add("encoder.final_norm.bias", F32, {d}, Fill::bias);
    add("encoder_proj.weight", Q, {d, h}, Fill::linear, d);
    add("encoder_proj.bias", F32, {h}, Fill::bias);
    // The three taps vary fastest, so flattening the first two dimensions puts channel c, tap k at
    // input c * 3 + k, the order the network lays its taps in. Rows of 3 cannot fill a q8_0 block,
    // so this one is f16.
    add("subpixel_upsample.weight", F16, {3, h, up * h}, Fill::linear, 3 * h);
    add("subpixel_upsample.bias", F32, {up * h}, Fill::bias);
    add("head.first_hidden_to_hidden.weight", Q, {h, h}, Fill::linear, h);
    add("head.first_hidden_to_hidden.bias", F32, {h}, Fill::bias);
    add("head.single_hidden_to_spks.weight", Q, {h, hp.speakers}, Fill::linear, h);
    add("head.single_hidden_to_spks.bias", F32, {hp.speakers}, Fill::bias);
    add("learnable_sil_emb", F32, {d}, Fill::small);
    // The published file carries head tensors the forward pass does not use.
    add("head.hidden_to_spks.weight", F32, {2 * h, hp.speakers}, Fill::small);
    // A tensor added or renamed here has no entry in fills and is filled as small.
    if (editTensors) editTensors(ts);

    // One stream serves all tensors, so adding, dropping or resizing one changes the values drawn
    // after it.
    ggml::UniformRandom rng(seed_);
    const std::vector<float> fb = ggml::slaneyMelFilterbank(hp.featIn, 512, 16000);
    ggml::writeGguf(path, md, ts, [&](size_t ti, std::vector<float>& values) {
        const auto it = fills.find(ts[ti].name);
        const Fill fill = it == fills.end() ? Fill::small : it->second.first;
        const int64_t fanIn = it == fills.end() ? 1 : it->second.second;
        // Uniform values in [-a, a] have variance a * a / 3 = 1 / fanIn, so a sum over fanIn
        // inputs keeps about their scale. With fanIn 64, a is about 0.217.
        const float a = std::sqrt(3.0f / float(std::max<int64_t>(1, fanIn)));
        for (size_t i = 0; i < values.size(); ++i) {
            switch (fill) {
            case Fill::linear: values[i] = a * rng.next(); break;
            case Fill::norm: values[i] = 1.0f + 0.1f * rng.next(); break;
            case Fill::bias: values[i] = 0.05f * rng.next(); break;
            case Fill::small: values[i] = 0.2f * rng.next(); break;
            // A shape enlarged by the hook gets zeros past the filterbank's end.
            case Fill::filters: values[i] = i < fb.size() ? fb[i] : 0.0f; break;
            }
        }
    });
}

}  // namespace mb
