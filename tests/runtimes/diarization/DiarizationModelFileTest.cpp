#include "DiarizationTestSupport.h"

#include "runtimes/diarization/DiarizationModel.h"
#include "runtimes/ggml/GgmlError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mb {
namespace {

using ggml::GgmlType;
using Metadata = ggml::GgufMetadata;
using Tensors = std::vector<ggml::GgufTensorSpec>;

void setKey(Metadata& md, const std::string& key, ggml::GgufValue v) {
    for (auto& [k, value] : md)
        if (k == key) value = std::move(v);
}
void dropKey(Metadata& md, const std::string& key) {
    std::erase_if(md, [&](const auto& kv) { return kv.first == key; });
}
ggml::GgufTensorSpec& tensor(Tensors& ts, const std::string& name) {
    for (auto& t : ts)
        if (t.name == name) return t;
    throw std::runtime_error("no tensor " + name);
}

struct Damage {
    std::string name;
    std::function<void(Metadata&)> metadata;
    std::function<void(Tensors&)> tensors;
    std::string expected;  // part of the error message
};

class DiarizationModelFile : public ::testing::TestWithParam<Damage> {};

// Every file a damaged download or another model could leave is refused with a message that
// names the file and the problem, and nothing crashes.
TEST_P(DiarizationModelFile, IsRefusedNamingTheProblem) {
    const Damage& damage = GetParam();
    const std::string path = test::diarizationTestFile("damaged-" + damage.name + ".gguf");
    DiarizationModelWriter writer(DiarizationModelWriter::tinyHparams(), 1);
    writer.editMetadata = damage.metadata;
    writer.editTensors = damage.tensors;
    writer.write(path);
    try {
        DiarizationModel::load(path);
        FAIL() << "loaded";
    } catch (const ggml::GgmlError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(damage.expected), std::string::npos) << what;
    }
}

const Damage kDamages[] = {
    {"v2", [](Metadata& md) { setKey(md, "sortformer.version", ggml::ggufString("v2")); }, {}, "Streaming Sortformer v2"},
    {"asr", [](Metadata& md) { setKey(md, "general.architecture", ggml::ggufString("asr")); }, {}, "general.architecture"},
    {"no-constant", [](Metadata& md) { dropKey(md, "sortformer.scoring.strong_boost_rate"); }, {},
     "'sortformer.scoring.strong_boost_rate' is missing"},
    {"no-cache-length", [](Metadata& md) { dropKey(md, "sortformer.streaming.spkcache_len"); }, {},
     "sortformer.streaming.spkcache_len"},
    {"threshold", [](Metadata& md) { setKey(md, "sortformer.scoring.pred_score_threshold", ggml::ggufF32(0.9)); }, {},
     "sortformer.scoring.pred_score_threshold"},
    {"normalised", [](Metadata& md) { setKey(md, "sortformer.preprocessor.normalize", ggml::ggufString("per_feature")); },
     {}, "sortformer.preprocessor.normalize"},
    {"constant-type", [](Metadata& md) { setKey(md, "sortformer.num_speakers", ggml::ggufString("8")); }, {},
     "sortformer.num_speakers"},
    {"qkv-shape", {}, [](Tensors& ts) { tensor(ts, "encoder.layers.1.attn.w_qkv.weight").ne = {64, 128}; },
     "'encoder.layers.1.attn.w_qkv.weight' has the shape [64, 128], expected [64, 192]"},
    {"norm-type", {}, [](Tensors& ts) { tensor(ts, "encoder.embed_norm.weight").type = GgmlType::f16; },
     "'encoder.embed_norm.weight' has the unsupported type"},
    {"conv-type", {}, [](Tensors& ts) {
         auto& t = tensor(ts, "subpixel_upsample.weight");
         t.type = GgmlType::q8_0;
         t.ne = {96, 32, 8};
     }, "subpixel_upsample.weight"},
    {"no-silence", {}, [](Tensors& ts) { std::erase_if(ts, [](const auto& t) { return t.name == "learnable_sil_emb"; }); },
     "'learnable_sil_emb' is missing"},
    {"speakers", {}, [](Tensors& ts) { tensor(ts, "head.single_hidden_to_spks.weight").ne = {32, 4}; },
     "head.single_hidden_to_spks.weight"},
};

INSTANTIATE_TEST_SUITE_P(Table, DiarizationModelFile, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// A download cut short anywhere fails cleanly.
TEST(DiarizationModelFileTruncation, IsRefusedAtEveryCut) {
    const std::string whole = test::tinyDiarizationModel();
    const auto size = int64_t(std::filesystem::file_size(whole));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int64_t cut : {int64_t(0), int64_t(3), int64_t(100), size / 3, size - 1}) {
        const std::string path = test::diarizationTestFile("cut.gguf");
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
        EXPECT_THROW(DiarizationModel::load(path), ggml::GgmlError) << cut;
    }
    EXPECT_NO_THROW(DiarizationModel::load(whole));
}

}  // namespace
}  // namespace mb
