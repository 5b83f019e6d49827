#pragma once

#include <QString>

#include <exception>
#include <string>

namespace mb {

// The local runner's own failure. It has no user text: the engines turn it into theirs.
class LocalCLIProcessError : public std::exception {
public:
    enum class Kind { launchFailed, outputTooLarge };

    static LocalCLIProcessError launchFailed(QString description);
    static LocalCLIProcessError outputTooLarge(qint64 bytes);

    Kind kind() const { return kind_; }
    const QString& description() const { return description_; }  // launchFailed
    qint64 bytes() const { return bytes_; }                       // outputTooLarge
    // The case name with its payload: "launchFailed(<description>)", "outputTooLarge(bytes: <n>)".
    QString textForm() const;

    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const LocalCLIProcessError& o) const {
        return kind_ == o.kind_ && description_ == o.description_ && bytes_ == o.bytes_;
    }

private:
    LocalCLIProcessError(Kind kind, QString description, qint64 bytes);
    Kind kind_;
    QString description_;
    qint64 bytes_ = 0;
    std::string what_;
};

}  // namespace mb
