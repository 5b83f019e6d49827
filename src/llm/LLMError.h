#pragma once

#include "core/LinkFailureDescribing.h"

#include <QString>

#include <exception>
#include <string>

namespace mb {

// The error of the language-model engines. In a fallback chain only an empty answer has
// a notice (no usable answer); every case counts as an attempt.
class LLMError : public std::exception, public LinkFailureDescribing {
public:
    enum class Kind { modelNotFound, fidelityRejected, fidelityPartial, notLoaded, timeout, emptyResult, cancelled };

    static LLMError modelNotFound(QString text) { return LLMError(Kind::modelNotFound, std::move(text)); }
    static LLMError fidelityRejected(QString reason) { return LLMError(Kind::fidelityRejected, std::move(reason)); }
    static LLMError fidelityPartial(QString text, int rawSentences, int total) {
        LLMError e(Kind::fidelityPartial, std::move(text));
        e.rawSentences_ = rawSentences;
        e.total_ = total;
        return e;
    }
    static LLMError notLoaded() { return LLMError(Kind::notLoaded, {}); }
    static LLMError timeout() { return LLMError(Kind::timeout, {}); }
    static LLMError emptyResult() { return LLMError(Kind::emptyResult, {}); }
    static LLMError cancelled() { return LLMError(Kind::cancelled, {}); }

    Kind kind() const { return kind_; }
    // The text of modelNotFound and fidelityPartial, the reason of fidelityRejected.
    const QString& text() const { return text_; }
    int rawSentences() const { return rawSentences_; }
    int total() const { return total_; }

    // The error's user text ("LLM model not found: " + id, …).
    QString errorDescription() const;
    // The toast of a fidelity outcome (the clean-up changed the wording); none otherwise.
    std::optional<QString> fidelityNotice() const;

    std::optional<LinkFailureNotice> failureNotice() const override;
    bool countsAsAttempt() const override { return true; }

    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const LLMError& o) const {
        return kind_ == o.kind_ && text_ == o.text_ && rawSentences_ == o.rawSentences_ && total_ == o.total_;
    }

private:
    LLMError(Kind kind, QString text);
    Kind kind_;
    QString text_;
    int rawSentences_ = 0;
    int total_ = 0;
    std::string what_;
};

}  // namespace mb
