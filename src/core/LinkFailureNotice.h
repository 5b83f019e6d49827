#pragma once

#include <QString>

namespace mb {

// What a failed language-model engine tells the user about itself: either that its answer
// was unusable, or a finished sentence of its own (a missing sign-in, a rate limit, …).
class LinkFailureNotice {
public:
    enum class Kind { noUsableAnswer, message };

    static LinkFailureNotice noUsableAnswer() { return LinkFailureNotice(Kind::noUsableAnswer, {}); }
    static LinkFailureNotice message(QString text) { return LinkFailureNotice(Kind::message, std::move(text)); }

    Kind kind() const { return kind_; }
    // The engine's sentence; empty for noUsableAnswer.
    const QString& text() const { return text_; }

    bool operator==(const LinkFailureNotice&) const = default;

private:
    LinkFailureNotice(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    QString text_;
};

}  // namespace mb
