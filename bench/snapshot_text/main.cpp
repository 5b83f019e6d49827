// Loading a model folder's tokenizer and generation settings: tokenizer.json, and
// generation_config.json with tokenizer_config.json, each timed over several loads.
//
// usage: snapshot_text_bench [--runs N] [--folder DIR | --write DIR]
// Without --folder, a folder of the Qwen3.5 shape is written to a temporary folder first
// (--write DIR writes it to DIR and stops, for timing two builds on the same files):
// a byte-level BPE vocabulary of 248,044 entries built from 247,788 merges (written as pairs,
// indented as the tokenizers library writes them), 33 added tokens, the Qwen3.5
// pre-tokeniser, and a tokenizer_config.json with its added_tokens_decoder and a chat
// template. The entries are made up, in the byte alphabet, of up to 14 characters (8.7 on
// average; Qwen3's real vocabulary averages 6.4).
#include "support/BenchFigures.h"
#include "runtimes/llm/text/GenerationConfig.h"
#include "runtimes/llm/text/Tokenizer.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace mb;
using Clock = std::chrono::steady_clock;

// Wall-clock milliseconds from a to b. Negative if the two are swapped, so the earlier point goes
// first.
double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// This thread's processor time in milliseconds: what other work on the machine moves least.
double threadMs() {
    // The clock counts the calling thread alone, so work handed to other threads is missing from
    // it. Only the difference of two readings on the same thread means anything.
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The 256 single-byte entries plus one for each merge: 256 + 247,788. Ids start at 0, so added
// token i gets id 248044 + i, the last being 248076.
constexpr size_t kVocabulary = 248044;
constexpr int kAddedTokens = 33;

// A JSON string literal as the tokenizers library writes it: UTF-8 as is, quotes, backslashes
// and control characters escaped.
std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // The braces append two characters, a backslash and then the character itself.
        if (c == '"' || c == '\\') out += {'\\', c};
        else if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else out += c;
    }
    return out + "\"";
}

// The GPT-2 byte alphabet, each byte as the UTF-8 of its printable code point.
std::vector<std::string> byteAlphabet() {
    std::vector<std::string> out;
    // Bytes without a printable spelling take the code points from U+0100 up, in byte order. Bytes
    // 0x00 to 0x20 are the first 33 of them, so the space becomes U+0120.
    char32_t extra = 0x100;
    for (int b = 0; b < 256; ++b) {
        const bool printable = (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
        const char32_t cp = printable ? static_cast<char32_t>(b) : extra++;
        std::string s;
        if (cp < 0x80) s += char(cp);
        else s += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        // Entries are pushed in byte order, so the index of an entry is its byte value; the
        // vocabulary's first 256 ids rest on this.
        out.push_back(s);
    }
    return out;
}

void write(const std::filesystem::path& file, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the file can be
    // measured and loaded right after. Binary mode keeps the line ends as given.
    std::ofstream(file, std::ios::binary) << text;
}

// Grows the vocabulary by joining pairs of existing entries, then writes the three files from it.
// An entry's position in vocab is its id, and chars runs parallel to vocab; merge k makes entry
// 256 + k.
void writeQwen35Folder(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> vocab = byteAlphabet();
    // Kept apart from the string sizes because a spelling outside ASCII takes two bytes for one
    // character.
    std::vector<size_t> chars(vocab.size(), 1);  // code points of each entry
    std::unordered_set<std::string> known(vocab.begin(), vocab.end());
    std::vector<std::pair<size_t, size_t>> merges;
    // A fixed seed, and plain remainders instead of library distributions, give the same
    // vocabulary on each run, so timings can be compared.
    std::mt19937_64 random(35);
    // Mostly ASCII letters (a real vocabulary's words), a space's Ġ at many starts.
    std::vector<size_t> common;
    for (size_t i = 0; i < vocab.size(); ++i)
        if (std::isalpha(static_cast<unsigned char>(vocab[i][0])) && vocab[i].size() == 1) common.push_back(i);
    const size_t space = 0x20;  // Ġ, the space byte's spelling
    while (vocab.size() < kVocabulary) {
        const size_t n = vocab.size();
        // Of 100 draws about 30 give a letter, 5 one of the 256 bytes and 65 an entry made so far.
        // The last kind is what makes entries longer than two characters.
        auto pick = [&]() -> size_t {
            const uint64_t r = random() % 100;
            if (r < 30) return common[random() % common.size()];
            if (r < 35) return random() % 256;
            return random() % n;
        };
        const size_t a = random() % 8 == 0 ? space : pick(), b = pick();
        // A rejected pair changes nothing in the vocabulary, so the loop simply draws again until
        // the count is reached.
        if (chars[a] + chars[b] > 14) continue;
        std::string joined = vocab[a] + vocab[b];
        // Different pairs can spell the same text, as a + bc and ab + c do; a second id for it
        // would put a duplicate key in the vocab object. The set keeps its own copy, so joined can
        // still be moved below.
        if (!known.insert(joined).second) continue;
        // These three pushes belong together: they keep the lengths and merges in step with the
        // ids. Both parts of a merge already exist, so a merge never refers to a later entry.
        vocab.push_back(std::move(joined));
        chars.push_back(chars[a] + chars[b]);
        merges.emplace_back(a, b);
    }

    std::string added = "  \"added_tokens\": [\n";
    // The same tokens keyed by id, gathered in the same loop so that tokenizer_config.json agrees
    // with tokenizer.json.
    std::string decoderEntries;
    for (int i = 0; i < kAddedTokens; ++i) {
        const size_t id = kVocabulary + size_t(i);
        const std::string content = i == 0 ? "<|endoftext|>" : i == 1 ? "<|im_start|>" : i == 2 ? "<|im_end|>"
                                                                                   : "<|extra_" + std::to_string(i) + "|>";
        const std::string special = i < 20 ? "true" : "false";
        // The separator goes before each item but the first, since JSON allows no trailing comma.
        // Wrapping it in std::string makes the + signs join text; two plain literals cannot be
        // added.
        added += std::string(i ? ",\n" : "") + "    {\n      \"id\": " + std::to_string(id) + ",\n      \"content\": "
                 + jsonString(content) + ",\n      \"single_word\": false,\n      \"lstrip\": false,\n      \"rstrip\": false,\n"
                 + "      \"normalized\": false,\n      \"special\": " + special + "\n    }";
        decoderEntries += std::string(i ? ",\n" : "") + "    \"" + std::to_string(id) + "\": {\n      \"content\": "
                          + jsonString(content) + ",\n      \"lstrip\": false,\n      \"normalized\": false,\n"
                          + "      \"rstrip\": false,\n      \"single_word\": false,\n      \"special\": " + special + "\n    }";
    }
    added += "\n  ],\n";

    std::string json = "{\n  \"version\": \"1.0\",\n  \"truncation\": null,\n  \"padding\": null,\n" + added;
    json += "  \"normalizer\": {\n    \"type\": \"NFC\"\n  },\n";
    // In a raw literal the doubled backslashes reach the file as they are, and the JSON reader
    // turns \\p into the regex's \p. The text stops inside the open vocab object, which the loop
    // below fills.
    json += R"(  "pre_tokenizer": {
    "type": "Sequence",
    "pretokenizers": [
      {
        "type": "Split",
        "pattern": {
          "Regex": "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?[\\p{L}\\p{M}]+|\\p{N}| ?[^\\s\\p{L}\\p{M}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+"
        },
        "behavior": "Isolated",
        "invert": false
      },
      {
        "type": "ByteLevel",
        "add_prefix_space": false,
        "trim_offsets": false,
        "use_regex": false
      }
    ]
  },
  "post_processor": {
    "type": "ByteLevel",
    "add_prefix_space": false,
    "trim_offsets": false,
    "use_regex": false
  },
  "decoder": {
    "type": "ByteLevel",
    "add_prefix_space": false,
    "trim_offsets": false,
    "use_regex": false
  },
  "model": {
    "type": "BPE",
    "dropout": null,
    "unk_token": null,
    "continuing_subword_prefix": "",
    "end_of_word_suffix": "",
    "fuse_unk": false,
    "byte_fallback": false,
    "ignore_merges": false,
    "vocab": {
)";
    for (size_t i = 0; i < vocab.size(); ++i)
        json += "      " + jsonString(vocab[i]) + ": " + std::to_string(i) + (i + 1 < vocab.size() ? ",\n" : "\n");
    json += "    },\n    \"merges\": [\n";
    // The order of the pairs is their BPE rank, the earlier merge being applied first, so they are
    // written in the order they were made.
    for (size_t i = 0; i < merges.size(); ++i)
        json += "      [\n        " + jsonString(vocab[merges[i].first]) + ",\n        " + jsonString(vocab[merges[i].second])
                + "\n      ]" + (i + 1 < merges.size() ? ",\n" : "\n");
    json += "    ]\n  }\n}";
    write(dir / "tokenizer.json", json);

    // A chat template of the usual size, with the escapes a real one has.
    std::string chatTemplate;
    // Whole blocks are appended, so the text ends a little past 7000 bytes and never in mid-tag.
    // It holds both real line breaks and backslash-n pairs; jsonString writes the first as \n and
    // the second as \\n.
    while (chatTemplate.size() < 7000)
        chatTemplate += "{%- if message.role == \"user\" %}\n    {{- '<|im_start|>' + message.role + '\\n' + content + "
                        "'<|im_end|>' + '\\n' }}\n{%- endif %}\n";
    write(dir / "tokenizer_config.json", "{\n  \"add_bos_token\": false,\n  \"add_prefix_space\": false,\n"
                                         "  \"added_tokens_decoder\": {\n" + decoderEntries + "\n  },\n"
                                         "  \"bos_token\": null,\n  \"chat_template\": " + jsonString(chatTemplate) + ",\n"
                                         "  \"clean_up_tokenization_spaces\": false,\n  \"eos_token\": \"<|im_end|>\",\n"
                                         "  \"errors\": \"replace\",\n  \"model_max_length\": 262144,\n"
                                         "  \"pad_token\": \"<|endoftext|>\",\n  \"split_special_tokens\": false,\n"
                                         "  \"tokenizer_class\": \"Qwen2Tokenizer\",\n  \"unk_token\": null\n}\n");
    // The two end ids are 248046 and 248044, the ids given above to <|im_end|> and <|endoftext|>;
    // they must follow any change in the order of the added tokens.
    write(dir / "generation_config.json", "{\n  \"bos_token_id\": " + std::to_string(kVocabulary)
                                              + ",\n  \"do_sample\": true,\n  \"eos_token_id\": [\n    "
                                              + std::to_string(kVocabulary + 2) + ",\n    " + std::to_string(kVocabulary)
                                              + "\n  ],\n  \"pad_token_id\": " + std::to_string(kVocabulary)
                                              + ",\n  \"temperature\": 0.6,\n  \"top_k\": 20,\n  \"top_p\": 0.95\n}\n");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    std::filesystem::path folder, writeOnly;
    for (int i = 1; i < argc; ++i) {
        // An option that comes last without its value falls through to the usage message. Text
        // that is no number reads as 0 and is raised to 1, so at least one load takes place and
        // the tokenizer used after the loop is set.
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc) folder = argv[++i];
        else if (!std::strcmp(argv[i], "--write") && i + 1 < argc) writeOnly = argv[++i];
        else {
            std::fprintf(stderr, "usage: snapshot_text_bench [--runs N] [--folder DIR | --write DIR]\n");
            return 2;
        }
    }
    if (!writeOnly.empty()) {
        writeQwen35Folder(writeOnly);
        return 0;
    }
    // Stays empty when the caller names a folder, and the removal at the end depends on that: only
    // a folder written here is deleted.
    std::filesystem::path made;
    if (folder.empty()) {
        // The process id keeps benches running at the same time out of each other's folder.
        made = std::filesystem::temp_directory_path() / ("snapshot-text-bench-" + std::to_string(::getpid()));
        const auto start = Clock::now();
        writeQwen35Folder(made);
        std::printf("wrote a Qwen3.5-shaped folder in %.0f ms: %s\n", ms(start, Clock::now()), made.c_str());
        folder = made;
    }
    // file_size throws when tokenizer.json is absent, while a missing tokenizer_config.json is
    // shown as 0.0 KB.
    std::printf("tokenizer.json %.1f MB, tokenizer_config.json %.1f KB\n",
                double(std::filesystem::file_size(folder / "tokenizer.json")) / 1e6,
                std::filesystem::exists(folder / "tokenizer_config.json")
                    ? double(std::filesystem::file_size(folder / "tokenizer_config.json")) / 1e3 : 0.0);

    std::vector<double> tokenizerMs, tokenizerCpuMs, configMs, configCpuMs;
    std::shared_ptr<const llm::Tokenizer> tokenizer;
    for (int i = 0; i < runs; ++i) {
        // Lets go of the previous run's tokenizer before the clock starts; otherwise the
        // assignment below would release it within the timed span.
        tokenizer.reset();
        auto start = Clock::now();
        double cpu = threadMs();
        tokenizer = llm::Tokenizer::load(folder);
        // The processor time is read first and the wall clock after it, the reverse of the start,
        // so the processor span lies inside the wall span.
        tokenizerCpuMs.push_back(threadMs() - cpu);
        tokenizerMs.push_back(ms(start, Clock::now()));
        start = Clock::now();
        cpu = threadMs();
        // Needs the tokenizer just loaded, so it comes second and has its own pair of start
        // readings.
        const llm::GenerationConfig config = llm::loadGenerationConfig(folder, *tokenizer);
        configCpuMs.push_back(threadMs() - cpu);
        configMs.push_back(ms(start, Clock::now()));
        // Comes after both readings, so the printing is not timed.
        if (config.stopTokenIds.empty()) std::printf("(no stop tokens)\n");
    }
    std::printf("vocabulary: %zu ids\n", tokenizer->vocabularySize());
    bench::printMilliseconds("tokenizer load", tokenizerMs);
    bench::printMilliseconds("  processor time", tokenizerCpuMs);
    bench::printMilliseconds("generation config load", configMs);
    bench::printMilliseconds("  processor time", configCpuMs);
    if (!made.empty()) std::filesystem::remove_all(made);
    return 0;
}
