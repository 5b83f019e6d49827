#pragma once

// What the fuzz targets share: the input as text or as a file for readers that take a path,
// and a check that stops the run with a message libFuzzer keeps beside the input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace mb::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// A folder of this process's own, made once: in MB_FUZZ_SCRATCH (scripts/fuzz removes it
// afterwards, also after a crash), else on tmpfs where there is one.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code ec;
        const char* chosen = std::getenv("MB_FUZZ_SCRATCH");
        const std::filesystem::path base = chosen && *chosen ? std::filesystem::path(chosen)
                                           : std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                                            : std::filesystem::temp_directory_path();
        auto f = base / ("murmurbridge-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        std::atexit([] { std::filesystem::remove_all(scratchFolder()); });
        return f;
    }();
    return folder;
}

// The input written to `name` in the scratch folder; its path.
inline std::string scratchFile(const uint8_t* data, size_t size, const std::string& name) {
    const std::filesystem::path path = scratchFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path.string();
}

[[noreturn]] inline void fault(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::abort();
}

inline void check(bool ok, const std::string& what) {
    if (!ok) fault(what);
}

}  // namespace mb::fuzz
