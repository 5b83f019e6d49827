#pragma once

#include <stdexcept>
#include <string>

namespace mb::ggml {

// A model file that cannot be used; the message names the file and the problem.
class GgmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace mb::ggml
