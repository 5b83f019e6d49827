#include "llm/LLMError.h"

#include <QCoreApplication>

namespace mb {

LLMError::LLMError(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {
    static const char* const names[] = {"modelNotFound", "fidelityRejected", "fidelityPartial", "notLoaded",
                                        "timeout", "emptyResult", "cancelled"};
    what_ = std::string("LLMError.") + names[int(kind_)];
}

QString LLMError::errorDescription() const {
    switch (kind_) {
    case Kind::modelNotFound: return QCoreApplication::translate("LLMError", "LLM model not found: ") + text_;
    case Kind::fidelityRejected: return QCoreApplication::translate("LLMError", "Clean Up changed the wording");
    case Kind::fidelityPartial:
        return QCoreApplication::translate("LLMError", "Clean Up changed the wording in some sentences");
    case Kind::notLoaded: return QCoreApplication::translate("LLMError", "LLM model not loaded");
    case Kind::timeout: return QCoreApplication::translate("LLMError", "LLM processing timed out");
    case Kind::emptyResult: return QCoreApplication::translate("LLMError", "LLM returned empty result");
    case Kind::cancelled: return QCoreApplication::translate("LLMError", "LLM processing cancelled");
    }
    return {};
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
