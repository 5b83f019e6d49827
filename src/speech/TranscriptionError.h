#pragma once

#include <QCoreApplication>
#include <QString>

#include <exception>
#include <string>

namespace mb {

// The error of both speech engines. Equal when case and payload are equal.
class TranscriptionError : public std::exception {
    Q_DECLARE_TR_FUNCTIONS(TranscriptionError)

public:
    enum class Case { modelNotFound, engineFailed, notLoaded, timeout, emptyResult, cancelled };

    // The payload names the model and what went wrong.
    static TranscriptionError modelNotFound(QString payload) { return {Case::modelNotFound, std::move(payload)}; }
    // The payload is the recogniser's own description of its failure.
    static TranscriptionError engineFailed(QString payload) { return {Case::engineFailed, std::move(payload)}; }
    static TranscriptionError notLoaded() { return {Case::notLoaded, {}}; }
    static TranscriptionError timeout() { return {Case::timeout, {}}; }
    static TranscriptionError emptyResult() { return {Case::emptyResult, {}}; }
    static TranscriptionError cancelled() { return {Case::cancelled, {}}; }

    Case kind() const { return case_; }
    const QString& payload() const { return payload_; }

    // The localised description shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const TranscriptionError& a, const TranscriptionError& b) {
        return a.case_ == b.case_ && a.payload_ == b.payload_;
    }

private:
    TranscriptionError(Case c, QString payload);

    Case case_;
    QString payload_;
    std::string what_;
};

}  // namespace mb
