#pragma once

#include <exception>

namespace mb {

// A conversion of a text to another format could not be made.
class FormatConversionError : public std::exception {
public:
    static FormatConversionError failed() { return FormatConversionError(); }
    const char* what() const noexcept override { return "the conversion could not be made"; }
};

}  // namespace mb
