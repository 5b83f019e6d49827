#include "runtimes/ggml/MappedFile.h"

#include "runtimes/ggml/GgmlError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mb::ggml {

MappedFile::MappedFile(const std::string& path, bool populate) : path_(path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw GgmlError(path + ": cannot open the model file (" + std::strerror(errno) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw GgmlError(path + ": not a regular file");
    }
    size_ = int64_t(st.st_size);
    if (size_ == 0) {
        ::close(fd);
        throw GgmlError(path + ": the model file is empty");
    }
    // Populated at once unless asked otherwise: the load reads the whole file, not the first window.
    void* p = ::mmap(nullptr, size_t(size_), PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
    const int err = errno;
    ::close(fd);
    if (p == MAP_FAILED) {
        throw GgmlError(path + ": cannot map the model file (" + std::strerror(err) + ")");
    }
    data_ = static_cast<const uint8_t*>(p);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
}

}  // namespace mb::ggml
