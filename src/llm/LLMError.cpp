#include "llm/LLMError.h"

#include <QCoreApplication>

namespace mb {

LLMError::LLMError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
    static const char* const names[] = {"modelNotFound", "fidelityRejected", "fidelityPartial", "notLoaded",
                                        "timeout", "emptyResult", "cancelled"};
    what_ = std::string("LLMError.") + names[int(kind_)];
}

std::optional<QString> LLMError::fidelityNotice() const {
    switch (kind_) {
    case Kind::fidelityRejected:
        return QCoreApplication::translate("LLMError", "Clean Up changed the wording — raw text kept");
    case Kind::fidelityPartial:
        return QCoreApplication::translate("LLMError", "Clean Up changed the wording — %1 of %2 sentences kept as spoken")
            .arg(rawSentences_)
            .arg(total_);
    default: return std::nullopt;
    }
}

std::optional<LinkFailureNotice> LLMError::failureNotice() const {
    if (kind_ == Kind::emptyResult) return LinkFailureNotice::noUsableAnswer();
    return std::nullopt;
}

}  // namespace mb
