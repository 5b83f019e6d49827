#pragma once

#include <QString>

#include <optional>

namespace mb {

// What a failed language-model engine tells the user about itself when a chain of
// engines moves on past it.
struct LinkFailureNotice {
    enum class Kind {
        noUsableAnswer,  // it ran, but its answer was empty, implausible, too long or leaked file content
        message,         // a finished, user-facing sentence written by the engine itself
    };

    static LinkFailureNotice noUsableAnswer() { return {Kind::noUsableAnswer, {}}; }
    static LinkFailureNotice message(QString text) { return {Kind::message, std::move(text)}; }

    Kind kind = Kind::noUsableAnswer;
    QString text;  // the sentence of message; empty otherwise

    friend bool operator==(const LinkFailureNotice&, const LinkFailureNotice&) = default;
};

// Mixed into an error a chain link can throw: how the chain describes the failure.
class LinkFailureDescribing {
public:
    virtual ~LinkFailureDescribing() = default;
    // What the user is told when this failure made the chain move on; none for the
    // chain's generic wording.
    virtual std::optional<LinkFailureNotice> failureNotice() const = 0;
    // False when the engine never really ran the request (disabled for the run, offline,
    // its tool failed to launch): the provider then does not count as attempted.
    virtual bool countsAsAttempt() const = 0;
};

}  // namespace mb
