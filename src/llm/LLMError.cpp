#include "llm/LLMError.h"

namespace mb {

LLMError::LLMError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
    static const char* const names[] = {"modelNotFound", "fidelityRejected", "fidelityPartial", "notLoaded",
                                        "timeout", "emptyResult", "cancelled"};
    what_ = std::string("LLMError.") + names[int(kind_)];
}

std::optional<LinkFailureNotice> LLMError::failureNotice() const {
    if (kind_ == Kind::emptyResult) return LinkFailureNotice::noUsableAnswer();
    return std::nullopt;
}

}  // namespace mb
