#pragma once

#include "llm/accelerators/CLIEngineError.h"

namespace mb {

// How a Codex run failed, what the chain and the user are told, and whether Codex is
// stood down for the rest of the run.
class CodexCLIError : public CLIEngineError {
public:
    enum class Kind {
        failed, modelRejected, timedOut, emptyOutput, rateLimited, disabledForSession, notSignedIn, networkFailed,
        offline, implausibleOutput, sandboxUnsupported, outputLeakedFileContent,
    };

    explicit CodexCLIError(Kind kind, int32_t status = 0, QString detail = {});
    static CodexCLIError failed(int32_t status, QString detail) { return CodexCLIError(Kind::failed, status, std::move(detail)); }
    static CodexCLIError modelRejected(QString slug) { return CodexCLIError(Kind::modelRejected, 0, std::move(slug)); }

    Kind kind() const { return kind_; }
    int32_t status() const { return status_; }         // failed
    const QString& detail() const { return detail_; }  // failed: the detail; modelRejected: the slug

    QString failureKey() const override;
    QString logDescription() const override;
    std::optional<QString> userMessage() const override;
    bool standsDown() const override;
    std::optional<LinkFailureNotice> failureNotice() const override;
    bool countsAsAttempt() const override;

    bool operator==(const CodexCLIError& o) const {
        return kind_ == o.kind_ && status_ == o.status_ && detail_ == o.detail_;
    }

private:
    Kind kind_;
    int32_t status_;
    QString detail_;
};

}  // namespace mb
