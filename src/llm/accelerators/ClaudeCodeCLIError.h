#pragma once

#include "llm/accelerators/CLIEngineError.h"

namespace mb {

// How a Claude Code run failed, what the chain and the user are told, and whether Claude
// Code is stood down for the rest of the run.
class ClaudeCodeCLIError : public CLIEngineError {
public:
    enum class Kind {
        failed, unknownModel, timedOut, emptyOutput, rateLimited, disabledForSession, notLoggedIn, networkFailed,
        envOverride, offline, implausibleOutput, hardeningUnsupported, outputLeakedFileContent,
    };

    explicit ClaudeCodeCLIError(Kind kind, int32_t status = 0, QString detail = {});
    static ClaudeCodeCLIError failed(int32_t status, QString detail) { return ClaudeCodeCLIError(Kind::failed, status, std::move(detail)); }
    static ClaudeCodeCLIError unknownModel(QString slug) { return ClaudeCodeCLIError(Kind::unknownModel, 0, std::move(slug)); }

    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }   // failed
    const QString& detail() const { return detail_; }  // failed: the detail; unknownModel: the slug

    QString failureKey() const override;
    QString logDescription() const override;
    std::optional<QString> userMessage() const override;
    bool standsDown() const override;
    std::optional<LinkFailureNotice> failureNotice() const override;
    bool countsAsAttempt() const override;

    bool operator==(const ClaudeCodeCLIError& o) const {
        return kind_ == o.kind_ && status_ == o.status_ && detail_ == o.detail_;
    }

private:
    Kind kind_;
    int32_t status_;
    QString detail_;
};

}  // namespace mb
