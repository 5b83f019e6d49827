#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mb::ggml {

// A whole file mapped read-only into memory; the pages stay shared with the page cache.
class MappedFile {
public:
    // Throws GgmlError naming the file when it cannot be opened or mapped. With `populate`
    // false the pages are read when first touched (a file of which only parts are used).
    explicit MappedFile(const std::string& path, bool populate = true);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
};

}  // namespace mb::ggml
