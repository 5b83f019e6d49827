// tokenizer.json: a tokenizer that loads encodes any text or refuses it with an error naming
// the file (a pattern that outruns its limit on it), decodes any ids, its ids stay inside its
// vocabulary, and a decoded text is valid UTF-8. The first line of the input is text to
// encode, the rest the file.
#include "FuzzSupport.h"

#include "runtimes/llm/text/LlmTextError.h"
#include "runtimes/llm/text/Tokenizer.h"
#include "runtimes/llm/text/Utf8.h"

using namespace mb;

namespace {

bool validUtf8(const std::string& s) {
    std::string checked;
    llm::utf8::appendValid(s, true, checked);
    return checked == s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const size_t newline = input.find('\n');
    const std::string_view sample = newline == std::string_view::npos ? std::string_view() : input.substr(0, newline);
    const std::string_view file = newline == std::string_view::npos ? input : input.substr(newline + 1);
    std::filesystem::create_directories(fuzz::scratchFolder() / "tokenizer");
    fuzz::scratchFile(reinterpret_cast<const uint8_t*>(file.data()), file.size(), "tokenizer/tokenizer.json");
    std::shared_ptr<const llm::Tokenizer> tokenizer;
    try {
        tokenizer = llm::Tokenizer::load(fuzz::scratchFolder() / "tokenizer");
    } catch (const llm::LlmTextError&) {
        return 0;
    }
    for (const bool special : {false, true}) {
        try {
            const std::vector<int32_t> ids = tokenizer->encode(sample, special);
            for (int32_t id : ids)
                fuzz::check(id >= 0 && size_t(id) < tokenizer->vocabularySize(), "an id outside the vocabulary: " + std::to_string(id));
            const std::string decoded = tokenizer->decode(ids);
            fuzz::check(validUtf8(decoded), "decoding gave invalid UTF-8");
            (void)tokenizer->encode(decoded, false);
        } catch (const llm::LlmTextError& e) {
            fuzz::check(std::string_view(e.what()).substr(0, 16) == "tokenizer.json: ", std::string("an error without the file: ") + e.what());
        }
    }
    const std::vector<int32_t> any = {0, 1, 2, int32_t(tokenizer->vocabularySize()) - 1, int32_t(tokenizer->vocabularySize()), -1};
    fuzz::check(validUtf8(tokenizer->decode(any)), "decoding gave invalid UTF-8");
    return 0;
}
