#pragma once

#include <QString>

#include <exception>
#include <string>

namespace mb {

// The error of both speech engines, with a localised description.
class TranscriptionError : public std::exception {
public:
    enum class Kind { modelNotFound, engineFailed, notLoaded, timeout, emptyResult, cancelled };

    // The model id and detail.
    static TranscriptionError modelNotFound(QString detail) { return TranscriptionError(Kind::modelNotFound, std::move(detail)); }
    // The recogniser's own error description.
    static TranscriptionError engineFailed(QString description) { return TranscriptionError(Kind::engineFailed, std::move(description)); }
    static TranscriptionError notLoaded() { return TranscriptionError(Kind::notLoaded, {}); }
    static TranscriptionError timeout() { return TranscriptionError(Kind::timeout, {}); }
    static TranscriptionError emptyResult() { return TranscriptionError(Kind::emptyResult, {}); }
    static TranscriptionError cancelled() { return TranscriptionError(Kind::cancelled, {}); }

    Kind kind() const { return kind_; }
    // The text of modelNotFound and engineFailed; empty for the other cases.
    const QString& payload() const { return payload_; }

    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const TranscriptionError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    TranscriptionError(Kind kind, QString payload);
    Kind kind_;
    QString payload_;
    std::string what_;
};

}  // namespace mb
