#pragma once

#include "speech/LinkFailureNotice.h"

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace mb {

// The failure of the on-device language-model engine, also thrown by the text pass's
// deadline (timeout).
class LLMError : public std::exception, public LinkFailureDescribing {
public:
    enum class Case { modelNotFound, fidelityRejected, fidelityPartial, notLoaded, timeout, emptyResult, cancelled };

    static LLMError modelNotFound(QString model) { return LLMError(Case::modelNotFound, std::move(model)); }
    // The clean-up changed the wording; the reason says how.
    static LLMError fidelityRejected(QString reason) { return LLMError(Case::fidelityRejected, std::move(reason)); }
    // Some sentences were kept as spoken: the mixed text and the counts.
    static LLMError fidelityPartial(QString text, int rawSentences, int total) {
        return LLMError(Case::fidelityPartial, std::move(text), rawSentences, total);
    }
    static LLMError notLoaded() { return LLMError(Case::notLoaded); }
    static LLMError timeout() { return LLMError(Case::timeout); }
    static LLMError emptyResult() { return LLMError(Case::emptyResult); }
    static LLMError cancelled() { return LLMError(Case::cancelled); }

    Case kind() const { return case_; }
    // The model of modelNotFound, the reason of fidelityRejected, the text of fidelityPartial.
    const QString& text() const { return text_; }
    int rawSentences() const { return rawSentences_; }
    int total() const { return total_; }

    // The toast of a fidelity outcome; none for the other cases.
    std::optional<QString> fidelityNotice() const;
    // The case and its values, for the log.
    QString description() const;
    const char* what() const noexcept override { return what_.constData(); }

    std::optional<LinkFailureNotice> failureNotice() const override;
    bool countsAsAttempt() const override { return true; }

    friend bool operator==(const LLMError& a, const LLMError& b) {
        return a.case_ == b.case_ && a.text_ == b.text_ && a.rawSentences_ == b.rawSentences_ && a.total_ == b.total_;
    }

private:
    explicit LLMError(Case c, QString text = {}, int rawSentences = 0, int total = 0);

    Case case_;
    QString text_;
    int rawSentences_;
    int total_;
    QByteArray what_;
};

}  // namespace mb
