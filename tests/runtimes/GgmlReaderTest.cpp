#include "WhisperTestModels.h"

#include "runtimes/ggml/GgmlError.h"
#include "runtimes/whisper/WhisperModel.h"
#include "runtimes/whisper/WhisperRecognizer.h"
#include "runtimes/whisper/WhisperVariant.h"

#include <gtest/gtest.h>

#include <QDir>

#include <filesystem>
#include <functional>

namespace mb {
namespace {

std::string loadError(const std::string& path) {
    try {
        WhisperModel::load(path);
    } catch (const ggml::GgmlError& e) {
        return e.what();
    }
    return {};
}

TEST(GgmlReader, ReadsAWrittenModel) {
    const auto path = test::testFile("good.bin");
    test::tinyWhisperWriter().write(path);
    const auto model = WhisperModel::load(path);
    EXPECT_EQ(model->hparams().nVocab, 51865);
    EXPECT_EQ(model->hparams().nMels, 80);
    EXPECT_EQ(model->encoderLayers.size(), 2u);
    EXPECT_EQ(model->decoderLayers.size(), 2u);
    EXPECT_EQ(model->vocabulary().special().timestampBegin, 50364);
    EXPECT_EQ(model->vocabulary().decode({72, 105}), "Hi");
    EXPECT_EQ(model->tokenEmbedding->type, ggml::GgmlType::f16);
}

TEST(GgmlReader, RejectsDamagedFilesWithTheFileAndTheProblem) {
    struct Case {
        const char* name;
        std::function<void(WhisperModelWriter&)> damage;
        const char* expected;
    };
    const std::vector<Case> cases{
        {"wrong magic", [](WhisperModelWriter& w) { w.magic = 0x12345678; }, "not a ggml Whisper model"},
        {"truncated tensor",
         [](WhisperModelWriter& w) { w.tensors.back().truncateTo = 10; }, "the file ends inside the data of tensor 'decoder.ln.bias'"},
        {"unknown type", [](WhisperModelWriter& w) { w.find("encoder.blocks.0.mlp.0.weight")->type = 5; },
         "tensor 'encoder.blocks.0.mlp.0.weight' has the unknown type 5"},
        {"missing tensor", [](WhisperModelWriter& w) { w.remove("decoder.blocks.1.cross_attn.value.weight"); },
         "the required tensor 'decoder.blocks.1.cross_attn.value.weight' is missing"},
        {"extent mismatch", [](WhisperModelWriter& w) { w.find("encoder.conv1.weight")->ne = {3, 128, 64}; },
         "tensor 'encoder.conv1.weight' has extents [3, 128, 64], expected [3, 80, 64]"},
        {"quantised row not whole blocks",
         [](WhisperModelWriter& w) {
             auto* t = w.find("decoder.blocks.0.attn.query.weight");
             t->type = 8;
             t->ne = {48, 64};
         },
         "not a whole number of q8_0 blocks"},
        {"unknown vocabulary size", [](WhisperModelWriter& w) { w.hparams.nVocab = 40000; }, "n_vocab is 40000"},
        {"too many dimensions", [](WhisperModelWriter& w) { w.find("decoder.ln.weight")->ne = {64, 1, 1, 1, 1}; },
         "has 5 dimensions"},
        {"duplicate tensor", [](WhisperModelWriter& w) { w.tensors.push_back(w.tensors.back()); },
         "tensor 'decoder.ln.bias' appears twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto writer = test::tinyWhisperWriter();
        c.damage(writer);
        const auto path = test::testFile("damaged.bin");
        writer.write(path);
        const std::string error = loadError(path);
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(GgmlReader, NamesAFileThatIsMissingOrEmpty) {
    EXPECT_NE(loadError(test::testFile("absent.bin")).find("cannot open the model file"), std::string::npos);
    const auto empty = test::testFile("empty.bin");
    std::FILE* f = std::fopen(empty.c_str(), "wb");
    std::fclose(f);
    EXPECT_NE(loadError(empty).find("the model file is empty"), std::string::npos);
}

TEST(WhisperVariant, MapsVariantFoldersToThePublicFiles) {
    EXPECT_EQ(whisperModelFileName("openai_whisper-small"), "ggml-small.bin");
    EXPECT_EQ(whisperModelFileName("openai_whisper-large-v3_turbo"), "ggml-large-v3-turbo.bin");
    EXPECT_EQ(whisperModelFileName("openai_whisper-large-v3"), "ggml-large-v3.bin");
    EXPECT_EQ(whisperVariantFiles("openai_whisper-base.en"), std::vector<std::string>{"ggml-base.en.bin"});

    const auto folder = std::filesystem::path(test::testFile("openai_whisper-tiny"));
    std::filesystem::create_directories(folder);
    EXPECT_THROW(resolveWhisperModelPath(folder.string()), ggml::GgmlError);
    test::tinyWhisperWriter().write((folder / "ggml-tiny.bin").string());
    EXPECT_EQ(resolveWhisperModelPath(folder.string()), (folder / "ggml-tiny.bin").string());
    WhisperRecognizer recognizer;
    recognizer.load(folder.string());
    EXPECT_TRUE(recognizer.isLoaded());
}

TEST(WhisperRecognizer, AFailedLoadKeepsTheModelBefore) {
    const auto path = test::testFile("first.bin");
    test::tinyWhisperWriter().write(path);
    WhisperRecognizer recognizer;
    EXPECT_THROW(recognizer.transcribe({0.0f}, {}), std::logic_error);
    recognizer.load(path);
    const WhisperModel* first = recognizer.model();
    EXPECT_THROW(recognizer.load(test::testFile("absent.bin")), ggml::GgmlError);
    EXPECT_EQ(recognizer.model(), first);
    EXPECT_TRUE(recognizer.transcribe({}, {}).empty());
}

}  // namespace
}  // namespace mb
