/*
 * Checks loading of model snapshots whose files have been changed on disk. One test writes a
 * sharded snapshot, copies it once per kind of damage, breaks the copy and expects the load to
 * throw a message holding a given text. The other rewrites a single shard so that two tensors
 * share bytes, then compares logits between copies of the snapshot. Both leave the generated
 * snapshot untouched, since tinyLlmSnapshot reuses it by name, and work on copies made by
 * copyFolder. Shard and the read and write helpers handle the container directly: an 8-byte header
 * length, a JSON header, then the data.
 */
#include "LlmTestSupport.h"

#include "runtimes/ggml/ThreadPool.h"
#include "runtimes/llm/LlmContext.h"
#include "runtimes/llm/LlmError.h"
#include "runtimes/llm/LlmGenerator.h"
#include "runtimes/llm/LlmModel.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <functional>

namespace mb {
namespace {

namespace fs = std::filesystem;

// The target is emptied first, so nothing from an earlier case or run survives in it. The copy is
// flat: copy_file throws on a subfolder, so the source must hold plain files only.
void copyFolder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

// Binary mode keeps the bytes as they are on each platform. A file that cannot be opened gives an
// empty string, not an error.
std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << s;
}

// Replaces the first occurrence of `from` in the shard's header.
void editHeader(const fs::path& shard, const std::string& from, const std::string& to) {
    // The whole file is searched, but the header comes before the data, so a match in the header
    // is found first.
    std::string s = readAll(shard);
    const auto at = s.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    // Equal sizes keep the 8-byte header length true and the data section where it was; otherwise
    // the load could fail for a different reason than the one under test.
    ASSERT_EQ(from.size(), to.size());
    s.replace(at, from.size(), to);
    writeAll(shard, s);
}

// One way to break a snapshot: `apply` changes the folder it is given in place, and `message` is a
// part of the error text the load must then give.
struct Damage {
    const char* what;
    std::function<void(const fs::path&)> apply;
    const char* message;
};

// A snapshot in the real layout loads and skips the vision, prediction-head and unknown
// tensors; each kind of damage is refused with an error naming the file and the problem.
TEST(LlmSnapshot, DamagedSnapshotsAreRefusedClearly) {
    auto shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.shards = 2;
    shape.visionTower = true;
    shape.textFiles = true;
    const fs::path good = test::tinyLlmSnapshot("sharded", shape);
    const auto model = llm::LlmModel::load(good);
    EXPECT_EQ(model->layers().size(), 4u);

    const std::string first = "model-00001-of-00002.safetensors", second = "model-00002-of-00002.safetensors";
    const std::vector<Damage> damages{
        {"truncated shard",
         [&](const fs::path& d) { fs::resize_file(d / second, fs::file_size(d / second) - 100); },
         "extends past the end of the file"},
        {"header length past the end",
         [&](const fs::path& d) {
             std::string s = readAll(d / first);
             // The length is little-endian, so byte 6 counts in units of 2^48: 0x7F there adds
             // about 3.6e16 to the header length. Byte 7 is left alone, so the value stays
             // positive even when read as signed.
             s[6] = char(0x7F);
             writeAll(d / first, s);
         },
         "header length"},
        {"wrong dtype",
         [&](const fs::path& d) {
             // The tensor may lie in either shard, so both are searched and the one without it is
             // skipped.
             for (const auto& f : {first, second}) {
                 std::string s = readAll(d / f);
                 // The match relies on a compact header whose keys are sorted, with data_offsets
                 // straight after the opening brace; the search for dtype then starts at this
                 // tensor, not at an earlier one.
                 const auto at = s.find("\"language_model.model.layers.0.mlp.up_proj.scales\":{\"data_offsets\"");
                 if (at == std::string::npos) continue;
                 const auto dtype = s.find("\"dtype\":\"BF16\"", at);
                 // Both texts are 14 characters long: F16 is one shorter than BF16, and the
                 // trailing space, which JSON ignores between values, makes up for it. The header
                 // length and the offsets therefore stay right.
                 s.replace(dtype, 14, "\"dtype\":\"F16\" ");
                 writeAll(d / f, s);
             }
         },
         "up_proj.scales has dtype F16, expected BF16"},
        {"wrong shape",
         [&](const fs::path& d) {
             QFile f(QString::fromStdString((d / "config.json").string()));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             QJsonObject top = QJsonDocument::fromJson(f.readAll()).object();
             f.close();
             QJsonObject text = top.value("text_config").toObject();
             // The tensors keep their 192 rows while the config now asks for 256, so the error
             // gives the file's shape first and the config's as the expected one.
             text.insert("intermediate_size", 256);
             top.insert("text_config", text);
             writeAll(d / "config.json", QJsonDocument(top).toJson().toStdString());
         },
         "mlp.gate_proj.weight has shape [192, 16], expected [256, 16]"},
        {"missing tokenizer", [](const fs::path& d) { fs::remove(d / "tokenizer.json"); }, "tokenizer.json: missing"},
        {"index names a missing shard", [&](const fs::path& d) { fs::remove(d / second); },
         "model.safetensors.index.json: names shard model-00002-of-00002.safetensors, which is missing"},
        {"missing config", [](const fs::path& d) { fs::remove(d / "config.json"); }, "config.json: missing"},
        {"header not JSON",
         [&](const fs::path& d) { editHeader(d / first, "{\"__metadata__\"", "[\"__metadata__\""); },
         "header is not a JSON object"},
    };
    for (const Damage& damage : damages) {
        // The same folder serves each case; copyFolder wipes it, so damages do not add up.
        const fs::path folder = test::llmTestPath("damaged");
        copyFolder(good, folder);
        damage.apply(folder);
        try {
            (void)llm::LlmGenerator::load(folder);
            ADD_FAILURE() << damage.what << ": loaded";
        } catch (const std::exception& e) {
            // Only a part of the message is compared; the full text is printed when it does not
            // match.
            EXPECT_NE(std::string(e.what()).find(damage.message), std::string::npos) << damage.what << ": " << e.what();
        }
    }
}


// One shard's header and data section.
struct Shard {
    // Tensor names mapped to their entries; the data_offsets in them count from the start of
    // `data`, not from the start of the file.
    QJsonObject header;
    std::string data;

    static Shard read(const fs::path& p) {
        const std::string s = readAll(p);
        uint64_t length = 0;
        // Builds the little-endian length from its highest byte down: bytes 10 01 00 ... (hex)
        // give 0x0110, or 272. The cast to uint8_t keeps bytes above 0x7F from being
        // sign-extended.
        for (int i = 7; i >= 0; --i) length = (length << 8) | uint8_t(s[size_t(i)]);
        Shard shard;
        shard.header = QJsonDocument::fromJson(QByteArray::fromStdString(s.substr(8, length))).object();
        shard.data = s.substr(8 + length);
        return shard;
    }
    void write(const fs::path& p) const {
        // The length prefix is computed anew from the serialized header, so edits may change the
        // header's size; offsets stay valid because they are relative to the data section.
        const std::string h = QJsonDocument(header).toJson(QJsonDocument::Compact).toStdString();
        std::string s(8, '\0');
        for (int i = 0; i < 8; ++i) s[size_t(i)] = char((uint64_t(h.size()) >> (8 * i)) & 0xFF);
        writeAll(p, s + h + data);
    }
    std::pair<int64_t, int64_t> offsets(const QString& name) const {
        const QJsonArray o = header.value(name).toObject().value("data_offsets").toArray();
        // JSON numbers come back as doubles, which hold integers exactly up to 2^53, far above any
        // offset here.
        return {int64_t(o[0].toDouble()), int64_t(o[1].toDouble())};
    }
    void setOffsets(const QString& name, int64_t begin, int64_t end) {
        // value() returns a copy, so the changed entry must be inserted again to take effect.
        QJsonObject t = header.value(name).toObject();
        t.insert("data_offsets", QJsonArray{double(begin), double(end)});
        header.insert(name, t);
    }
};

// Runs the tokens through a newly loaded model and returns one row of `vocab` logits. Callers
// compare rows with ==, so both precisions are set to exact, and each call has its own model, pool
// and context.
std::vector<float> lastLogits(const fs::path& folder, const std::vector<int32_t>& tokens) {
    const auto model = llm::LlmModel::load(folder);
    ggml::ThreadPool pool(2);
    llm::LlmContext context(model, pool, ggml::MatMulPrecision::exact, ggml::MatMulPrecision::exact);
    std::vector<float> logits(size_t(model->config().vocab));
    context.forward(tokens.data(), int64_t(tokens.size()), logits.data());
    return logits;
}

// The header may place a tensor over the bytes of another (nothing in the format forbids it):
// a larger one laid over the start of a smaller one reads the file's bytes there, exactly as
// a tensor holding those bytes on its own, and nothing past them.
TEST(LlmSnapshot, ATensorLaidOverAnotherReadsTheFilesBytes) {
    auto shape = llm::LlmSnapshotShape::tinyQwen35();
    shape.textFiles = true;
    const fs::path good = test::tinyLlmSnapshot("qwen35-text", shape);
    const Shard original = Shard::read(good / "model.safetensors");
    QString small, large;
    for (const QString& name : original.header.keys())
        if (name.endsWith("self_attn.k_proj.weight")) {
            small = name;
            // The o_proj weight of the same layer; if several layers match, the last key wins.
            large = QString(name).replace("k_proj", "o_proj");
        }
    ASSERT_FALSE(small.isEmpty());
    const auto [smallBegin, smallEnd] = original.offsets(small);
    const auto [largeBegin, largeEnd] = original.offsets(large);
    const int64_t largeBytes = largeEnd - largeBegin;
    // The smaller one is read first; the larger runs on past its end.
    ASSERT_GT(largeBytes, smallEnd - smallBegin);
    // The larger tensor must still end inside the data when moved to the smaller one's start, or
    // the load would refuse it as reaching past the file.
    ASSERT_LE(smallBegin + largeBytes, int64_t(original.data.size()));

    const fs::path laid = test::llmTestPath("laid-over"), own = test::llmTestPath("own-bytes");
    copyFolder(good, laid);
    copyFolder(good, own);
    Shard overlaid = original;
    // Only the header changes: the larger tensor keeps its size but now begins where the smaller
    // one does.
    overlaid.setOffsets(large, smallBegin, smallBegin + largeBytes);
    overlaid.write(laid / "model.safetensors");
    Shard copied = original;
    // The reverse arrangement: offsets stay and the bytes are copied into the larger tensor's own
    // place. The replacement has the same length, so no other tensor moves.
    copied.data.replace(size_t(largeBegin), size_t(largeBytes), original.data.substr(size_t(smallBegin), size_t(largeBytes)));
    copied.write(own / "model.safetensors");

    const std::vector<int32_t> tokens{257, 40, 41, 42, 43, 44};
    EXPECT_EQ(lastLogits(laid, tokens), lastLogits(own, tokens));
    EXPECT_NE(lastLogits(good, tokens), lastLogits(own, tokens));  // the larger tensor's bytes did change
}

}  // namespace
}  // namespace mb
