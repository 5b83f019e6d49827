#include "llm/LLMError.h"

#include <QCoreApplication>

namespace mb {

LLMError::LLMError(Case c, QString text, int rawSentences, int total)
    : case_(c), text_(std::move(text)), rawSentences_(rawSentences), total_(total) {
    what_ = description().toUtf8();
}

std::optional<QString> LLMError::fidelityNotice() const {
    switch (case_) {
    case Case::fidelityRejected:
        return QCoreApplication::translate("LLMError", "Clean Up changed the wording — raw text kept");
    case Case::fidelityPartial:
        return QCoreApplication::translate("LLMError", "Clean Up changed the wording — %1 of %2 sentences kept as spoken")
            .arg(rawSentences_)
            .arg(total_);
    default: return std::nullopt;
    }
}

QString LLMError::description() const {
    switch (case_) {
    case Case::modelNotFound: return QStringLiteral("modelNotFound(%1)").arg(text_);
    case Case::fidelityRejected: return QStringLiteral("fidelityRejected(%1)").arg(text_);
    case Case::fidelityPartial:
        return QStringLiteral("fidelityPartial(%1 of %2 sentences kept raw)").arg(rawSentences_).arg(total_);
    case Case::notLoaded: return QStringLiteral("notLoaded");
    case Case::timeout: return QStringLiteral("timeout");
    case Case::emptyResult: return QStringLiteral("emptyResult");
    case Case::cancelled: return QStringLiteral("cancelled");
    }
    return {};
}

std::optional<LinkFailureNotice> LLMError::failureNotice() const {
    if (case_ == Case::emptyResult) return LinkFailureNotice::noUsableAnswer();
    return std::nullopt;
}

}  // namespace mb
