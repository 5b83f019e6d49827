#pragma once

#include "core/LinkFailureDescribing.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>

namespace mb {

// Whether the (lower-cased) failure text holds one of the words.
inline bool detailContainsAny(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w))) return true;
    return false;
}

// What the two command-line engines' errors have in common: a key for the log, a user
// text for the cases the user sees, and whether the case stands the tool down.
class CLIEngineError : public std::exception, public LinkFailureDescribing {
public:
    // The case name, as the failure log line writes it.
    virtual QString failureKey() const = 0;
    // The description for logs ("… CLI timed out").
    virtual QString logDescription() const = 0;
    // The user text, looked up for the current locale; none for cases the user never sees.
    virtual std::optional<QString> userMessage() const = 0;
    // A failure after which the tool is not started again during this run.
    virtual bool standsDown() const = 0;

    const char* what() const noexcept override { return what_.c_str(); }

protected:
    // The chain's notice: "no usable answer", the case's own user text, or none.
    static std::optional<LinkFailureNotice> notice(bool noUsableAnswer, const std::optional<QString>& userText) {
        if (noUsableAnswer) return LinkFailureNotice::noUsableAnswer();
        if (userText) return LinkFailureNotice::message(*userText);
        return std::nullopt;
    }
    // A run that failed at launch never really ran the tool.
    static bool isLaunchFailure(int32_t status, const QString& detail) {
        return status == -1 && detail.startsWith(QLatin1String("launchFailed("));
    }
    void setDescription(const QString& description) { what_ = description.toStdString(); }

private:
    std::string what_;
};

// The payload both engines' errors carry: the case, and for some cases an exit status and
// a detail (the failure text, or a model name).
template <class Kind> class CLIEngineErrorCase : public CLIEngineError {
public:
    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }
    const QString& detail() const { return detail_; }

    // An empty, implausible or leaking answer was no usable answer; the other cases speak
    // for themselves or say nothing.
    std::optional<LinkFailureNotice> failureNotice() const override {
        const bool noUsableAnswer =
            kind_ == Kind::emptyOutput || kind_ == Kind::implausibleOutput || kind_ == Kind::outputLeakedFileContent;
        return notice(noUsableAnswer, userMessage());
    }
    // A tool stood down, offline or that failed to launch was never really run.
    bool countsAsAttempt() const override {
        if (kind_ == Kind::disabledForSession || kind_ == Kind::offline) return false;
        return !(kind_ == Kind::failed && isLaunchFailure(status_, detail_));
    }

protected:
    CLIEngineErrorCase(Kind kind, int32_t status, QString detail)
        : kind_(kind), status_(status), detail_(std::move(detail)) {}
    bool samePayload(const CLIEngineErrorCase& o) const {
        return kind_ == o.kind_ && status_ == o.status_ && detail_ == o.detail_;
    }

private:
    Kind kind_;
    int32_t status_;
    QString detail_;
};

}  // namespace mb
