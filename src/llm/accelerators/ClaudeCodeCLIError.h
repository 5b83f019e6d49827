#pragma once

#include "llm/accelerators/CLIEngineError.h"

namespace mb {

// The ways a Claude Code run can fail.
enum class ClaudeCodeCLIErrorKind {
    failed, unknownModel, timedOut, emptyOutput, rateLimited, disabledForSession, notLoggedIn, networkFailed,
    envOverride, offline, implausibleOutput, hardeningUnsupported, outputLeakedFileContent,
};

// How a Claude Code run failed, what the chain and the user are told, and whether Claude
// Code is stood down for the rest of the run.
class ClaudeCodeCLIError : public CLIEngineErrorCase<ClaudeCodeCLIErrorKind> {
public:
    using Kind = ClaudeCodeCLIErrorKind;

    explicit ClaudeCodeCLIError(Kind kind, int32_t status = 0, QString detail = {});
    static ClaudeCodeCLIError failed(int32_t status, QString detail) { return ClaudeCodeCLIError(Kind::failed, status, std::move(detail)); }
    static ClaudeCodeCLIError unknownModel(QString slug) { return ClaudeCodeCLIError(Kind::unknownModel, 0, std::move(slug)); }

    QString failureKey() const override;
    QString logDescription() const override;
    std::optional<QString> userMessage() const override;
    bool standsDown() const override;

    bool operator==(const ClaudeCodeCLIError& o) const { return samePayload(o); }
};

}  // namespace mb
