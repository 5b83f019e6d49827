#pragma once

#include "core/LinkFailureDescribing.h"

#include <exception>

namespace mb {

// A tool's dictation answer far longer than the dictation: dropped as unusable.
class CLIDictationRejection : public std::exception, public LinkFailureDescribing {
public:
    enum class Kind { overlong };

    static CLIDictationRejection overlong() { return CLIDictationRejection(); }
    Kind kind() const { return Kind::overlong; }

    std::optional<LinkFailureNotice> failureNotice() const override { return LinkFailureNotice::noUsableAnswer(); }
    bool countsAsAttempt() const override { return true; }
    const char* what() const noexcept override { return "overlong"; }
    // One kind only, so any two are equal (the bases hold no state to compare).
    bool operator==(const CLIDictationRejection&) const { return true; }
};

}  // namespace mb
