#pragma once

#include "llm/accelerators/CLILLMEngine.h"
#include "llm/accelerators/CodexCLIError.h"
#include "llm/accelerators/CodexRejectedModelStore.h"
#include "llm/accelerators/LocalCLIDiagnosis.h"
#include "llm/accelerators/LocalCLIProcess.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace mb {

// What the sign-in probe of Codex found.
struct CodexCLIAvailability {
    std::optional<QString> binaryPath;
    bool isSignedIn = false;
    LocalCLIDiagnosis diagnosis = LocalCLIDiagnosis::notInstalled;
    bool operator==(const CodexCLIAvailability&) const = default;
};

// Serves text jobs through the user's signed-in Codex tool ("codex exec") under a
// permissions profile of its own with no file-system entries and no network; the answer
// is the file named by "-o". A model refused for the account is remembered for the run and
// retried once on the other. Main thread, as its contract says.
class CodexCLILLMEngine : public CLILLMEngine {
public:
    static inline const QString longFormModel = QStringLiteral("gpt-5.6-terra");
    static inline const QString defaultModel = QStringLiteral("gpt-6.1-sol");

    QString binaryPath;
    std::optional<QString> modelOverride;
    CodexRejectedModelStore* rejectedModels = &CodexRejectedModelStore::shared();

    // The model for a run: the long-form one for long-form notes, else the default, and the
    // long-form one in place of any refused name.
    QString model(std::optional<bool> longForm) const;
    QCoro::Task<QString> runWithRetry(QString prompt, std::optional<bool> longForm, std::chrono::nanoseconds timeout,
                                      CancellationToken cancellation = {});
    // Runs Codex once; throws CodexCLIError, a cancellation or a file-system error.
    QCoro::Task<QString> runCLI(QString prompt, QString model, std::chrono::nanoseconds timeout,
                                CancellationToken cancellation = {});

    static QStringList arguments(const QString& model, const QString& workingFolder, const QString& answerFile);
    static const QString& permissionsProfile();
    // Reads only what follows an echoed fence; copies of the request's own text
    // (echoedContent) are taken out first.
    static CodexCLIError classifyFailure(const QString& detail, int32_t status, const QString& model,
                                         const QString& echoedContent = {});
    static std::optional<QString> findBinary(const QString& home, const ExecutableTest& isExecutable);
    // Blocks for the probe; never on the main thread.
    static CodexCLIAvailability probeAvailability(const std::optional<QString>& executable,
                                                  const LocalCLIProbeRunner& runner,
                                                  const CLIEnvironment& environment);

protected:
    QString provider() const override { return QStringLiteral("OpenAI"); }
    QString toolName() const override { return QStringLiteral("Codex"); }
    QCoro::Task<QString> runStep(QString prompt, std::chrono::nanoseconds timeout, std::optional<bool> longForm,
                                 CancellationToken cancellation) override;
    std::exception_ptr answerFault(AnswerFault fault) const override;
};

}  // namespace mb
