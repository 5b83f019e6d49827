#include "ParakeetTestSupport.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/parakeet/ParakeetDecoder.h"
#include "runtimes/parakeet/ParakeetEncoder.h"
#include "runtimes/parakeet/ParakeetFrontEnd.h"
#include "runtimes/parakeet/ParakeetModel.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <random>

namespace mb {
namespace {

using Writer = ParakeetModelWriter;
using ggml::GgufValue;
using ggml::GgufValueType;

void setText(Writer::Metadata& md, const std::string& key, const std::string& value) {
    for (auto& [k, v] : md) {
        if (k == key) v.text = value;
    }
}
void setNumber(Writer::Metadata& md, const std::string& key, int64_t value) {
    for (auto& [k, v] : md) {
        if (k == key) v.integer = value;
    }
}
void drop(Writer::Metadata& md, const std::string& key) {
    std::erase_if(md, [&](const auto& kv) { return kv.first == key; });
}

struct DamageCase {
    const char* name;
    std::function<void(Writer&)> edit;                  // changes what the writer writes
    std::function<void(QByteArray&)> damage;            // changes the written bytes
    const char* message;                                // part of the error
};

class ParakeetModelFile : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ParakeetModelFile, DamagedOrUnexpectedFilesFailNamingFileAndProblem) {
    const DamageCase& c = GetParam();
    Writer writer(Writer::tinyHparams(), 11);
    if (c.edit) c.edit(writer);
    const std::string path = test::parakeetTestFile(std::string("damaged-") + c.name + ".gguf");
    writer.write(path);
    if (c.damage) {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        c.damage(bytes);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    try {
        ParakeetModel::load(path);
        FAIL() << "loaded a damaged file";
    } catch (const ggml::GgmlError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(path), std::string::npos) << what;
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParakeetModelFile,
    ::testing::Values(
        DamageCase{"magic", nullptr, [](QByteArray& b) { b[0] = 'X'; }, "not a GGUF file"},
        DamageCase{"version", nullptr, [](QByteArray& b) { b[4] = 9; }, "GGUF version 9"},
        DamageCase{"truncatedHeader", nullptr, [](QByteArray& b) { b.truncate(12); }, "the file ends inside"},
        DamageCase{"truncatedData", nullptr, [](QByteArray& b) { b.chop(4000); }, "beyond the end of the file"},
        DamageCase{"hugeTensorCount", nullptr, [](QByteArray& b) { b[15] = 0x7f; }, "the tensor count"},
        DamageCase{"planarLayout", [](Writer& w) { w.editMetadata = [](auto& md) { setText(md, "asr.encoder.q8_layout", "tensor_planar_v1"); }; },
                   nullptr, "asr.encoder.q8_layout"},
        DamageCase{"ctcHead", [](Writer& w) { w.editMetadata = [](auto& md) { setText(md, "asr.head_type", "ctc"); }; }, nullptr,
                   "asr.head_type"},
        DamageCase{"periodicWindow",
                   [](Writer& w) {
                       w.editMetadata = [](auto& md) {
                           GgufValue v;
                           v.type = GgufValueType::boolean;
                           v.integer = 1;
                           md.emplace_back("asr.preprocessor.hann_periodic", v);
                       };
                   },
                   nullptr, "asr.preprocessor.hann_periodic"},
        DamageCase{"missingKey", [](Writer& w) { w.editMetadata = [](auto& md) { drop(md, "asr.rnnt.blank_id"); }; }, nullptr,
                   "'asr.rnnt.blank_id' is missing"},
        DamageCase{"narrowModel", [](Writer& w) { w.editMetadata = [](auto& md) { setNumber(md, "asr.encoder.d_model", 2); }; },
                   nullptr, "asr.encoder.d_model is 2, expected 4 to 8192"},
        DamageCase{"blankNotLast", [](Writer& w) { w.editMetadata = [](auto& md) { setNumber(md, "asr.rnnt.blank_id", 3); }; },
                   nullptr, "asr.rnnt.blank_id"},
        DamageCase{"vocabularyShort", [](Writer& w) { w.pieces.pop_back(); }, nullptr, "asr.tokenizer.vocab holds"},
        DamageCase{"missingTensor",
                   [](Writer& w) {
                       w.editTensors = [](auto& ts) { std::erase_if(ts, [](const auto& t) { return t.name == "joint.enc.bias"; }); };
                   },
                   nullptr, "'joint.enc.bias' is missing"},
        DamageCase{"wrongShape",
                   [](Writer& w) {
                       w.editTensors = [](auto& ts) {
                           for (auto& t : ts)
                               if (t.name == "encoder.layers.1.self_attn.linear_q.weight") t.ne = {64, 32};
                       };
                   },
                   nullptr, "linear_q.weight' has the shape [64, 32]"},
        DamageCase{"wrongPositions",
                   [](Writer& w) {
                       w.editTensors = [](auto& ts) {
                           for (auto& t : ts)
                               if (t.name == "encoder.pos_enc.pe") t.fill = Writer::Tensor::Fill::bias;
                       };
                   },
                   nullptr, "relative-position table"},
        DamageCase{"encoderBiases",
                   [](Writer& w) {
                       w.editTensors = [](auto& ts) {
                           ts.push_back({"encoder.layers.0.self_attn.linear_q.bias", ggml::GgmlType::f32, {64},
                                         Writer::Tensor::Fill::bias, 1});
                       };
                   },
                   nullptr, "has bias tensors"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParakeetModelFile, ReadsTheWrittenModel) {
    const auto model = ParakeetModel::load(test::tinyParakeetModel());
    const ParakeetHparams& hp = model->hparams();
    EXPECT_EQ(hp.dModel, 64);
    EXPECT_EQ(hp.blankId, 40);
    EXPECT_EQ(hp.durations, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(model->pieces().size(), 40u);
    EXPECT_EQ(model->file().dataStart() % 32, 0);
    EXPECT_EQ(model->layers().size(), 2u);
}

// GGUF lets tensor data start at any byte (general.alignment 1); such a file reads and
// computes exactly like the same model aligned.
TEST(ParakeetModelFile, TensorsAtOddOffsetsComputeLikeAlignedOnes) {
    std::shared_ptr<const ParakeetModel> packed;
    for (int pad = 0; pad < 2 && !packed; ++pad) {
        Writer writer(Writer::tinyHparams(), 3);
        writer.editMetadata = [pad](auto& md) {
            GgufValue one, text;
            one.type = GgufValueType::uint32;
            one.integer = 1;
            text.type = GgufValueType::string;
            text.text = std::string(size_t(pad), 'x');  // moves the data start by one byte
            md.emplace_back("general.alignment", one);
            md.emplace_back("general.description", text);
        };
        const std::string path = test::parakeetTestFile("packed-" + std::to_string(pad) + ".gguf");
        writer.write(path);
        auto model = ParakeetModel::load(path);
        if (model->file().dataStart() % 2 == 1) packed = model;
    }
    ASSERT_TRUE(packed);
    const auto aligned = ParakeetModel::load(test::tinyParakeetModel("tiny.gguf", 3));

    ParakeetFeatures features;
    features.frames = 8 * 12 + 5;
    features.bins = aligned->hparams().featIn;
    features.data.resize(size_t(features.frames * features.bins));
    std::mt19937 rng(9);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (float& v : features.data) v = normal(rng);
    ggml::ThreadPool pool(2);
    ParakeetEncoder fromPacked(*packed, pool, ggml::MatMulPrecision::exact);
    ParakeetEncoder fromAligned(*aligned, pool, ggml::MatMulPrecision::exact);
    const std::vector<float> encoded = fromAligned.encode(features);
    EXPECT_EQ(fromPacked.encode(features), encoded);
    ParakeetDecoder packedDecoder(*packed, pool), alignedDecoder(*aligned, pool);
    const int64_t frames = int64_t(encoded.size()) / aligned->hparams().dModel;
    EXPECT_EQ(packedDecoder.projectEncoder(encoded.data(), frames), alignedDecoder.projectEncoder(encoded.data(), frames));
}

}  // namespace
}  // namespace mb
