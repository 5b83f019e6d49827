#pragma once

#include "llm/accelerators/CLILLMEngine.h"
#include "llm/accelerators/ClaudeCodeCLIError.h"
#include "llm/accelerators/LocalCLIDiagnosis.h"
#include "llm/accelerators/LocalCLIProcess.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mb {

// What the sign-in probe of Claude Code found.
struct ClaudeCodeCLIAvailability {
    std::optional<QString> binaryPath;
    bool isLoggedIn = false;
    bool hasEnvironmentKeyOverride = false;
    std::optional<QString> subscriptionType;
    LocalCLIDiagnosis diagnosis = LocalCLIDiagnosis::notInstalled;
    bool operator==(const ClaudeCodeCLIAvailability&) const = default;
};

// Serves text jobs through the user's signed-in Claude Code tool ("claude"), started with
// the hardening arguments and read back as JSON. Main thread, as its contract says.
class ClaudeCodeCLILLMEngine : public CLILLMEngine {
public:
    // The decoded JSON answer of one run.
    struct Response {
        QString result;
        bool isError = false;
        std::optional<int32_t> apiErrorStatus;
        int permissionDenials = 0;
        bool operator==(const Response&) const = default;
    };
    // The sign-in fields of "auth status --json".
    struct AuthStatus {
        bool isLoggedIn = false;
        bool hasEnvironmentKeyOverride = false;
        std::optional<QString> subscriptionType;
        bool operator==(const AuthStatus&) const = default;
    };

    QString binaryPath;
    QString model = QStringLiteral("sonnet");
    CLIEnvironment parentEnvironment;  // the process environment when the engine was built

    // Runs Claude Code once; throws ClaudeCodeCLIError, a cancellation or a file-system error.
    QCoro::Task<QString> runCLI(QString prompt, QString model, std::chrono::nanoseconds timeout,
                                CancellationToken cancellation = {});

    static QStringList arguments(const QString& model, const QString& systemPrompt);
    static std::optional<Response> parseResponse(const QString& output);
    // The first rule that matches the lower-cased detail decides. Copies of the request's
    // own text (echoedContent) are removed first, so the speaker's words decide nothing.
    static ClaudeCodeCLIError classifyFailure(const QString& detail, int32_t status, const QString& model,
                                              const QString& echoedContent = {});
    static std::optional<QString> findBinary(const QString& home, const ExecutableTest& isExecutable);
    static std::optional<AuthStatus> parseAuthStatus(const QString& output);
    // Blocks for the probe; never on the main thread.
    static ClaudeCodeCLIAvailability probeAvailability(const std::optional<QString>& executable,
                                                       const LocalCLIProbeRunner& runner,
                                                       const CLIEnvironment& environment);

protected:
    QString provider() const override { return QStringLiteral("Anthropic"); }
    QString toolName() const override { return QStringLiteral("Claude Code"); }
    QCoro::Task<QString> runStep(QString prompt, std::chrono::nanoseconds timeout, std::optional<bool> longForm,
                                 CancellationToken cancellation) override;
    std::exception_ptr answerFault(AnswerFault fault) const override;
};

}  // namespace mb
