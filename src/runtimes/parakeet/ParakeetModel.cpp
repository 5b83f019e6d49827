#include "runtimes/parakeet/ParakeetModel.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/Kernels.h"

#include <cmath>
#include <cstring>

namespace mb {

namespace {

using ggml::GgmlTensor;
using ggml::GgmlType;

std::string shapeText(const std::array<int64_t, 4>& ne, int nDims) {
    std::string s = "[";
    for (int i = 0; i < nDims; ++i) s += (i ? ", " : "") + std::to_string(ne[size_t(i)]);
    return s + "]";
}

}  // namespace

std::shared_ptr<const ParakeetModel> ParakeetModel::load(const std::string& path) {
    ggml::logCpuPlanOnce();
    std::shared_ptr<ParakeetModel> model(new ParakeetModel(path));
    model->readHparams();
    model->readTensors();
    model->checkPositionTable();
    return model;
}

ParakeetModel::ParakeetModel(const std::string& path) : file_(std::make_unique<ggml::GgufFile>(path)) {}

void ParakeetModel::readHparams() {
    const ggml::GgufFile& f = *file_;
    auto want = [&](bool ok, const std::string& problem) {
        if (!ok) f.fail(problem);
    };
    auto text = [&](const std::string& key, const std::string& expected) {
        const std::string v = f.string(key);
        want(v == expected, key + " is '" + v + "'; this runtime supports only '" + expected + "'");
    };
    // A positive count no larger than `limit`.
    auto count = [&](const std::string& key, int64_t limit) {
        const int64_t v = f.integer(key);
        want(v >= 1 && v <= limit, key + " is " + std::to_string(v) + ", expected 1 to " + std::to_string(limit));
        return int(v);
    };
    auto exactly = [&](const std::string& key, int64_t expected) {
        const int64_t v = f.integer(key);
        want(v == expected, key + " is " + std::to_string(v) + "; this runtime supports only " + std::to_string(expected));
    };
    auto flag = [&](const std::string& key, bool expected) {
        const bool v = f.boolean(key);
        want(v == expected, key + " is " + (v ? "true" : "false") + "; this runtime supports only " +
                                (expected ? "true" : "false"));
    };
    // Keys later converters add; when present they must describe the geometry this runtime computes.
    auto optionalFlag = [&](const std::string& key, bool expected) {
        if (f.has(key)) flag(key, expected);
    };
    auto seconds = [&](const std::string& key, double expected) {
        const double v = f.real(key);
        want(std::fabs(v - expected) < 1e-6, key + " is " + std::to_string(v) + "; this runtime supports only " +
                                                 std::to_string(expected));
    };

    text("general.architecture", "asr");
    text("asr.head_type", "tdt");
    hp_.dModel = count("asr.encoder.d_model", 8192);
    // The position check samples four frequencies of each row.
    want(hp_.dModel >= 4, "asr.encoder.d_model is " + std::to_string(hp_.dModel) + ", expected 4 to 8192");
    hp_.nLayers = count("asr.encoder.n_layers", 256);
    hp_.nHeads = count("asr.encoder.n_heads", 256);
    want(hp_.dModel % hp_.nHeads == 0, "asr.encoder.d_model is not a multiple of asr.encoder.n_heads");
    hp_.dFf = count("asr.encoder.d_ff", 65536);
    hp_.convKernel = count("asr.encoder.conv_kernel_size", 255);
    want(hp_.convKernel % 2 == 1, "asr.encoder.conv_kernel_size must be odd for symmetric padding");
    exactly("asr.encoder.subsampling_factor", 8);
    hp_.subsamplingChannels = count("asr.encoder.subsampling_conv_channels", 4096);
    hp_.featIn = count("asr.encoder.feat_in", 1024);
    hp_.xscaling = f.boolean("asr.encoder.xscaling");
    flag("asr.encoder.use_bias", false);
    if (f.has("asr.encoder.q8_layout")) text("asr.encoder.q8_layout", "block_q8_0");
    if (f.has("asr.encoder.qkv_q8_layout")) text("asr.encoder.qkv_q8_layout", "block_q8_0");
    hp_.posEmbMaxLen = count("asr.encoder.pos_emb_max_len", 1 << 20);
    if (f.has("asr.encoder.cache_supported")) flag("asr.encoder.cache_supported", false);
    if (f.has("asr.encoder.offline_left_ctx")) exactly("asr.encoder.offline_left_ctx", -1);
    if (f.has("asr.encoder.offline_right_ctx")) exactly("asr.encoder.offline_right_ctx", -1);
    if (f.has("asr.encoder.conv_norm")) text("asr.encoder.conv_norm", "batch_norm");
    if (f.has("asr.encoder.conv_context")) {
        want(f.string("asr.encoder.conv_context") != "causal", "asr.encoder.conv_context is 'causal'; this runtime "
                                                               "supports only symmetric convolutions");
    }
    if (f.has("asr.encoder.att_context_style")) text("asr.encoder.att_context_style", "regular");

    exactly("asr.preprocessor.sample_rate", 16000);
    seconds("asr.preprocessor.window_size", 0.025);
    seconds("asr.preprocessor.window_stride", 0.01);
    exactly("asr.preprocessor.n_fft", 512);
    exactly("asr.preprocessor.features", hp_.featIn);
    text("asr.preprocessor.normalize", "per_feature");
    hp_.preemph = float(f.real("asr.preprocessor.preemph"));
    want(hp_.preemph >= 0 && hp_.preemph < 1, "asr.preprocessor.preemph is outside [0, 1)");
    optionalFlag("asr.preprocessor.stft_center_window", true);
    optionalFlag("asr.preprocessor.hann_periodic", false);
    optionalFlag("asr.preprocessor.mask_invalid_frames", true);

    hp_.vocabSize = count("asr.rnnt.vocab_size", 1 << 20);
    hp_.blankId = int(f.integer("asr.rnnt.blank_id"));
    want(hp_.blankId == hp_.vocabSize - 1, "asr.rnnt.blank_id is not the last class (vocab_size - 1)");
    hp_.predEmbed = count("asr.rnnt.pred_embed_dim", 8192);
    hp_.predHidden = count("asr.rnnt.pred_hidden", 8192);
    want(hp_.predEmbed == hp_.predHidden, "asr.rnnt.pred_embed_dim differs from asr.rnnt.pred_hidden");
    hp_.predLayers = count("asr.rnnt.pred_num_layers", 16);
    hp_.jointDim = count("asr.rnnt.joint_dim", 8192);
    hp_.maxSymbolsPerStep = count("asr.rnnt.max_symbols_per_step", 1000);
    if (f.has("asr.rnnt.num_prompts")) exactly("asr.rnnt.num_prompts", 0);
    const auto& durations = f.integerArray("asr.tdt.durations");
    want(!durations.empty() && durations.size() <= 64, "asr.tdt.durations must hold 1 to 64 values");
    hp_.durations.clear();
    for (int64_t d : durations) {
        want(d >= 0 && d <= 1000, "asr.tdt.durations holds the value " + std::to_string(d));
        hp_.durations.push_back(int(d));
    }
    text("asr.tokenizer.type", "sentencepiece_bpe");
    pieces_ = f.stringArray("asr.tokenizer.vocab");
    want(int64_t(pieces_.size()) == hp_.blankId, "asr.tokenizer.vocab holds " + std::to_string(pieces_.size()) +
                                                     " pieces, expected " + std::to_string(hp_.blankId));
}

const GgmlTensor& ParakeetModel::expect(const std::string& name, std::initializer_list<int64_t> ne, bool matrix) const {
    const GgmlTensor& t = file_->tensor(name);
    std::array<int64_t, 4> want{1, 1, 1, 1};
    size_t i = 0;
    for (int64_t e : ne) want[i++] = e;
    if (t.ne != want || t.nDims > int(ne.size())) {
        file_->fail("tensor '" + name + "' has the shape " + shapeText(t.ne, t.nDims) + ", expected " +
                    shapeText(want, int(ne.size())));
    }
    const bool typeOk = matrix ? (t.type == GgmlType::f32 || t.type == GgmlType::f16 || t.type == GgmlType::q8_0)
                               : t.type == GgmlType::f32;
    if (!typeOk) file_->fail("tensor '" + name + "' has the unsupported type " + ggml::ggmlTypeName(t.type));
    return t;
}

const float* ParakeetModel::vector(const std::string& name, int64_t n) { return floats(expect(name, {n}, false)); }

// Copied out of the mapping: tensor data may sit at any byte offset of a file, and these
// are read through float pointers.
const float* ParakeetModel::floats(const GgmlTensor& t) {
    copies_.push_back(toFloats(t));
    return copies_.back().data();
}

std::vector<float> ParakeetModel::toFloats(const GgmlTensor& t) const {
    std::vector<float> out(size_t(t.elements()));
    const auto& k = ggml::kernels();
    for (int64_t r = 0; r < t.rows(); ++r) k.toFloat(t.type, t.row(r), out.data() + r * t.ne[0], t.ne[0]);
    return out;
}

void ParakeetModel::readTensors() {
    const int d = hp_.dModel, ch = hp_.subsamplingChannels;
    melFilters_ = floats(expect("preprocessor.fb", {hp_.nFft / 2 + 1, hp_.featIn}, false));
    expect("encoder.pos_enc.pe", {d, 2 * int64_t(hp_.posEmbMaxLen) - 1}, false);

    const std::string pre = "encoder.pre_encode.";
    for (int i : {0, 2, 5}) {
        subConv_[i] = toFloats(expect(pre + "conv." + std::to_string(i) + ".weight", {3, 3, 1, ch}, true));
        subBias_[i] = vector(pre + "conv." + std::to_string(i) + ".bias", ch);
    }
    for (int i : {3, 6}) {
        subConv_[i] = toFloats(expect(pre + "conv." + std::to_string(i) + ".weight", {1, 1, ch, ch}, true));
        subBias_[i] = vector(pre + "conv." + std::to_string(i) + ".bias", ch);
    }
    // Three stride-2 stages take the mel axis to ceil(ceil(ceil(feat/2)/2)/2).
    int64_t freq = hp_.featIn;
    for (int s = 0; s < 3; ++s) freq = (freq + 1) / 2;
    subOut_ = &expect(pre + "out.weight", {ch * freq, d}, true);
    subOutBias_ = vector(pre + "out.bias", d);

    layers_.resize(size_t(hp_.nLayers));
    for (int n = 0; n < hp_.nLayers; ++n) {
        const std::string p = "encoder.layers." + std::to_string(n) + ".";
        ParakeetLayer& L = layers_[size_t(n)];
        L.normFf1W = vector(p + "norm_feed_forward1.weight", d);
        L.normFf1B = vector(p + "norm_feed_forward1.bias", d);
        L.normAttW = vector(p + "norm_self_att.weight", d);
        L.normAttB = vector(p + "norm_self_att.bias", d);
        L.normConvW = vector(p + "norm_conv.weight", d);
        L.normConvB = vector(p + "norm_conv.bias", d);
        L.normFf2W = vector(p + "norm_feed_forward2.weight", d);
        L.normFf2B = vector(p + "norm_feed_forward2.bias", d);
        L.normOutW = vector(p + "norm_out.weight", d);
        L.normOutB = vector(p + "norm_out.bias", d);
        L.ff1Up = &expect(p + "feed_forward1.linear1.weight", {d, hp_.dFf}, true);
        L.ff1Down = &expect(p + "feed_forward1.linear2.weight", {hp_.dFf, d}, true);
        L.ff2Up = &expect(p + "feed_forward2.linear1.weight", {d, hp_.dFf}, true);
        L.ff2Down = &expect(p + "feed_forward2.linear2.weight", {hp_.dFf, d}, true);
        L.q = &expect(p + "self_attn.linear_q.weight", {d, d}, true);
        L.k = &expect(p + "self_attn.linear_k.weight", {d, d}, true);
        L.v = &expect(p + "self_attn.linear_v.weight", {d, d}, true);
        L.out = &expect(p + "self_attn.linear_out.weight", {d, d}, true);
        L.pos = &expect(p + "self_attn.linear_pos.weight", {d, d}, true);
        L.posBiasU = floats(expect(p + "self_attn.pos_bias_u", {hp_.headDim(), hp_.nHeads}, false));
        L.posBiasV = floats(expect(p + "self_attn.pos_bias_v", {hp_.headDim(), hp_.nHeads}, false));
        L.pointwise1 = &expect(p + "conv.pointwise_conv1.weight", {d, 2 * int64_t(d)}, true);
        L.pointwise2 = &expect(p + "conv.pointwise_conv2.weight", {d, d}, true);
        const std::vector<float> dw = toFloats(expect(p + "conv.depthwise_conv.weight", {hp_.convKernel, 1, d}, true));
        const float* gamma = vector(p + "conv.batch_norm.weight", d);
        const float* beta = vector(p + "conv.batch_norm.bias", d);
        const float* mean = vector(p + "conv.batch_norm.running_mean", d);
        const float* var = vector(p + "conv.batch_norm.running_var", d);
        L.depthwise.resize(dw.size());
        L.depthwiseBias.resize(size_t(d));
        for (int c = 0; c < d; ++c) {
            if (!(var[c] >= 0)) file_->fail("tensor '" + p + "conv.batch_norm.running_var' holds a negative variance");
            const float s = gamma[c] / std::sqrt(var[c] + 1e-5f);
            for (int k = 0; k < hp_.convKernel; ++k) {
                L.depthwise[size_t(k * d + c)] = s * dw[size_t(c * hp_.convKernel + k)];
            }
            L.depthwiseBias[size_t(c)] = beta[c] - s * mean[c];
        }
        if (file_->tensors().count(p + "self_attn.linear_q.bias") || file_->tensors().count(p + "feed_forward1.linear1.bias")) {
            file_->fail("layer " + std::to_string(n) + " has bias tensors although asr.encoder.use_bias is false");
        }
    }

    const int h = hp_.predHidden;
    embed_ = &expect("decoder.prediction.embed.weight", {hp_.predEmbed, hp_.vocabSize}, true);
    if (embed_->type == GgmlType::q8_0) file_->fail("tensor 'decoder.prediction.embed.weight' must be f16 or f32");
    for (int l = 0; l < hp_.predLayers; ++l) {
        const std::string p = "decoder.prediction.dec_rnn.lstm.";
        const std::string s = "_l" + std::to_string(l);
        lstmIh_.push_back(&expect(p + "ih" + s + ".weight", {l == 0 ? hp_.predEmbed : h, 4 * int64_t(h)}, true));
        lstmHh_.push_back(&expect(p + "hh" + s + ".weight", {h, 4 * int64_t(h)}, true));
        const float* bi = vector(p + "ih" + s + ".bias", 4 * int64_t(h));
        const float* bh = vector(p + "hh" + s + ".bias", 4 * int64_t(h));
        std::vector<float> sum(size_t(4 * h));
        for (size_t i = 0; i < sum.size(); ++i) sum[i] = bi[i] + bh[i];
        lstmBias_.push_back(std::move(sum));
    }
    jointPred_ = &expect("joint.pred.weight", {h, hp_.jointDim}, true);
    jointPredBias_ = vector("joint.pred.bias", hp_.jointDim);
    jointEnc_ = &expect("joint.enc.weight", {d, hp_.jointDim}, true);
    jointEncBias_ = vector("joint.enc.bias", hp_.jointDim);
    jointOut_ = &expect("joint.joint_net.2.weight", {hp_.jointDim, hp_.jointOutputs()}, true);
    jointOutBias_ = vector("joint.joint_net.2.bias", hp_.jointOutputs());
}

// The runtime computes the positional sinusoids itself (which also lifts the table's
// length limit); a stored table that disagrees means the file encodes positions some
// other way, so it is refused rather than silently ignored.
void ParakeetModel::checkPositionTable() const {
    const GgmlTensor& pe = file_->tensor("encoder.pos_enc.pe");
    const int64_t d = hp_.dModel, rows = pe.ne[1];
    auto at = [&](int64_t i) {
        float v;
        std::memcpy(&v, pe.data + i * 4, 4);
        return v;
    };
    for (int64_t row : {int64_t(0), rows / 3, rows / 2, rows - 1}) {
        const double r = double(hp_.posEmbMaxLen - 1 - row);
        for (int64_t m : {int64_t(0), int64_t(1), d / 4, d / 2 - 1}) {
            const double w = std::exp(-2.0 * double(m) * std::log(10000.0) / double(d));
            const double s = std::sin(r * w), c = std::cos(r * w);
            if (std::fabs(at(row * d + 2 * m) - s) > 2e-3 || std::fabs(at(row * d + 2 * m + 1) - c) > 2e-3) {
                file_->fail("tensor 'encoder.pos_enc.pe' is not the sinusoidal relative-position table this runtime "
                            "expects (row " + std::to_string(row) + ")");
            }
        }
    }
}

const std::vector<float>& ParakeetModel::subConv(int index) const { return subConv_[index]; }
const float* ParakeetModel::subBias(int index) const { return subBias_[index]; }

}  // namespace mb
