// Developer tool: generates a language model's answer to one user message (and an optional
// system message) from a snapshot folder, greedily and with thinking switched off, as the
// program does; optionally prints the token ids and the time each stage took.

#include "runtimes/llm/LlmGenerator.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: murmurbridge-generate [--threads N] [--max-tokens N] [--system TEXT] [--tokens] [--timing] "
    "SNAPSHOT_DIR TEXT";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "murmurbridge-generate: %s\n", message.c_str());
    std::exit(1);
}

long parseCount(const std::string& option, const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end != '\0' || v < 1) die(option + " needs a positive whole number, not '" + text + "'");
    return v;
}

double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string joined(const std::vector<int32_t>& ids) {
    std::string s;
    for (int32_t id : ids) s += (s.empty() ? "" : " ") + std::to_string(id);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    mb::llm::LlmGeneratorOptions options;
    long maxTokens = 256;
    std::string system;
    bool haveSystem = false, tokens = false, timing = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) die(a + " needs a value");
            return argv[++i];
        };
        if (a == "--threads") options.threads = int(parseCount(a, value()));
        else if (a == "--max-tokens") maxTokens = parseCount(a, value());
        else if (a == "--system") {
            system = value();
            haveSystem = true;
        } else if (a == "--tokens") tokens = true;
        else if (a == "--timing") timing = true;
        else if (a == "--help" || a == "-h") {
            std::printf("%s\n", kUsage);
            return 0;
        } else if (!a.empty() && a[0] == '-') die("unknown option " + a + "\n" + kUsage);
        else positional.push_back(a);
    }
    if (positional.size() != 2) die(kUsage);

    try {
        const auto loadStart = std::chrono::steady_clock::now();
        const auto generator = mb::llm::LlmGenerator::load(positional[0], {}, options);
        const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();

        std::vector<mb::llm::ChatMessage> messages;
        if (haveSystem) messages.push_back({"system", system, {}});
        messages.push_back({"user", positional[1], {}});
        const std::vector<int32_t> prompt = generator->prepare(messages, QJsonObject{{"enable_thinking", false}});
        if (tokens) std::fprintf(stderr, "prompt ids: %s\n", joined(prompt).c_str());

        mb::llm::GenerationOptions generation;
        generation.maxNewTokens = maxTokens;
        generation.stopTokenIds = generator->stopTokenIds();
        const mb::llm::GenerationStatistics stats = generator->generate(prompt, generation, [](std::string_view chunk) {
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            std::fflush(stdout);
        });
        std::printf("\n");
        if (tokens) std::fprintf(stderr, "generated ids: %s\n", joined(stats.tokens).c_str());
        if (timing) {
            std::fprintf(stderr,
                         "load %.2f s, %d threads, products %s\n"
                         "prompt %lld tokens (%lld reused), prefill %.3f s (%.1f tokens/s)\n"
                         "generated %lld tokens%s, decode %.3f s (%.1f tokens/s)\npeak RSS %.0f MB\n",
                         loadSeconds, generator->threads(), mb::ggml::affineProductPath().c_str(),
                         static_cast<long long>(stats.promptTokens), static_cast<long long>(stats.reusedTokens),
                         stats.prefillSeconds, stats.prefillTokensPerSecond(),
                         static_cast<long long>(stats.generatedTokens), stats.stoppedAtStopToken ? " (stop token)" : "",
                         stats.decodeSeconds, stats.decodeTokensPerSecond(), peakRssMb());
        }
    } catch (const std::exception& e) {
        die(e.what());
    }
    return 0;
}
