#pragma once

#include <QString>

#include <exception>
#include <string>

namespace mb {

// A legacy error type: nothing raises it any more, it stays available with its texts.
class APIError : public std::exception {
public:
    enum class Kind { networkError, parseError };

    static APIError networkError(QString message) { return APIError(Kind::networkError, std::move(message)); }
    static APIError parseError(QString message) { return APIError(Kind::parseError, std::move(message)); }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }

    // "Network error: " or "Failed to parse API response: " followed by the message.
    QString errorDescription() const;
    // No further localised detail.
    QString failureReason() const { return {}; }
    QString recoverySuggestion() const { return {}; }
    QString helpAnchor() const { return {}; }

    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const APIError& other) const { return kind_ == other.kind_ && message_ == other.message_; }

private:
    APIError(Kind kind, QString message);
    Kind kind_;
    QString message_;
    std::string what_;
};

}  // namespace mb
