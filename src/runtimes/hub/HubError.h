#pragma once

#include <QString>

#include <exception>
#include <string>

namespace mb {

// Why talking to the model hub, or saving what it sent, failed.
class HubError : public std::exception {
public:
    enum class Kind {
        network,         // the connection failed or broke off
        notFound,        // the repository, revision or file does not exist (404)
        httpStatus,      // any other refusal by the server
        stalled,         // no data arrived for the stall time-out
        invalidListing,  // the file list could not be read
        unsafePath,      // a listed name that is no safe relative path
        missingFile,     // a file the caller needs is not in the repository
        sizeMismatch,    // a downloaded file has another size than listed
        digestMismatch,  // a downloaded file has another SHA-256 than listed
        fileSystem,      // the file could not be written or put in place
    };

    HubError(Kind kind, QString detail, int httpStatus = 0);

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    int httpStatus() const { return httpStatus_; }

    // A sentence for the user; the log text adds the technical detail.
    QString userText() const;
    QString logText() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString detail_;
    int httpStatus_;
    std::string what_;
};

}  // namespace mb
