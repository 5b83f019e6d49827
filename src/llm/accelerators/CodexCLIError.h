#pragma once

#include "llm/accelerators/CLIEngineError.h"

namespace mb {

// The ways a Codex run can fail.
enum class CodexCLIErrorKind {
    failed, modelRejected, timedOut, emptyOutput, rateLimited, disabledForSession, notSignedIn, networkFailed,
    offline, implausibleOutput, sandboxUnsupported, outputLeakedFileContent,
};

// How a Codex run failed, what the chain and the user are told, and whether Codex is
// stood down for the rest of the run.
class CodexCLIError : public CLIEngineErrorCase<CodexCLIErrorKind> {
public:
    using Kind = CodexCLIErrorKind;

    explicit CodexCLIError(Kind kind, int32_t status = 0, QString detail = {});
    static CodexCLIError failed(int32_t status, QString detail) { return CodexCLIError(Kind::failed, status, std::move(detail)); }
    static CodexCLIError modelRejected(QString slug) { return CodexCLIError(Kind::modelRejected, 0, std::move(slug)); }

    QString failureKey() const override;
    QString logDescription() const override;
    std::optional<QString> userMessage() const override;
    bool standsDown() const override;

    bool operator==(const CodexCLIError& o) const { return samePayload(o); }
};

}  // namespace mb
