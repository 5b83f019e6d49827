/*
 * Runs one text job through the codex command-line tool, with one retry on longFormModel if
 * another model is rejected. runStep goes to runWithRetry, which picks the name through model()
 * and calls runCLI; runCLI starts the process and lets classifyFailure turn the error text into a
 * CodexCLIError. Of those errors, only modelRejected leads to the retry, and the refused name goes
 * into rejectedModels so that later calls of model() skip it. The sign-in probe is a separate path
 * that goes by timeout and exit code, not by output.
 */
#include "llm/accelerators/CodexCLILLMEngine.h"

#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/LocalCLIProcessError.h"
#include "platform/clock/ContinuousClock.h"
#include "platform/log/Logger.h"

namespace mb {

namespace {

using K = CodexCLIError::Kind;

const QString kProvider = QStringLiteral("OpenAI");

}  // namespace

QString CodexCLILLMEngine::model(std::optional<bool> longForm) const {
    // An unset longForm is not equal to true, so it picks defaultModel just as false does.
    // modelOverride beats both.
    const QString name = modelOverride ? *modelOverride : longForm == true ? longFormModel : defaultModel;
    // The fallback applies to an override too. runWithRetry never adds longFormModel to
    // rejectedModels, so the substitute is not a name it has recorded as refused.
    return rejectedModels->contains(name) ? longFormModel : name;
}

QCoro::Task<QString> CodexCLILLMEngine::runStep(QString prompt, std::chrono::nanoseconds timeout,
                                                std::optional<bool> longForm, CancellationToken cancellation) {
    return runWithRetry(std::move(prompt), longForm, timeout, std::move(cancellation));
}

QCoro::Task<QString> CodexCLILLMEngine::runWithRetry(QString prompt, std::optional<bool> longForm,
                                                     std::chrono::nanoseconds timeout,
                                                     CancellationToken cancellation) {
    const QString first = model(longForm);
    const auto start = ContinuousClock::now();
    bool rejected = false;
    try {
        co_return co_await runCLI(prompt, first, timeout, cancellation);
    } catch (const CodexCLIError& e) {
        // With longFormModel itself refused there is nothing left to try, so the error goes to the
        // caller, as does every other kind.
        if (e.kind() != K::modelRejected || first == longFormModel) throw;
        // C++ forbids co_await inside a catch handler, so the handler ends here and the retry runs
        // after it.
        rejected = true;
    }
    if (!rejected) co_return QString();  // not reached
    // Recorded before the budget check, so that later jobs avoid the model even if this one has no
    // time left.
    rejectedModels->insert(first);
    // A dictation only gets what is left of its time.
    const std::chrono::nanoseconds budget = longForm == false ? timeout - (ContinuousClock::now() - start) : timeout;
    if (budget <= std::chrono::nanoseconds::zero()) throw CodexCLIError(K::timedOut);
    Logger::api().error("Codex rejected {} — retrying on {}", pub(first), pub(longFormModel));
    std::exception_ptr retryError;
    try {
        co_return co_await runCLI(prompt, longFormModel, budget, cancellation);
    } catch (...) {
        retryError = std::current_exception();
    }
    // The stored exception is thrown once below just to read its type for the log, where anything
    // but a CodexCLIError shows as "other". The final rethrow hands the caller the same exception.
    QString key = QStringLiteral("other");
    try {
        std::rethrow_exception(retryError);
    } catch (const CodexCLIError& e) {
        key = e.failureKey();
    } catch (...) {
    }
    Logger::api().error("Codex retry on {} also failed ({}) after {} was rejected", pub(longFormModel), pub(key),
                        pub(first));
    std::rethrow_exception(retryError);
}

QCoro::Task<QString> CodexCLILLMEngine::runCLI(QString prompt, QString model, std::chrono::nanoseconds timeout,
                                               CancellationToken cancellation) {
    if (standDown->hasNotice(kProvider)) throw CodexCLIError(K::disabledForSession);
    if (isNetworkAvailable && !isNetworkAvailable()) throw CodexCLIError(K::offline);
    // Read anew for every run.
    const CLIEnvironment environment = LocalCLIProcess::childEnvironment(
        LocalCLIProcess::processEnvironment(),
        LocalCLIProcess::searchPath(binaryPath, LocalCLIProcess::homeDirectory()));
    LocalCLIRunResult result;
    std::optional<LocalCLIProcessError> runnerError;
    try {
        result = co_await LocalCLIProcess::runCodex(binaryPath, environment, prompt, model,
                                                    timeoutOverride.value_or(timeout), QStringLiteral("codex"), true,
                                                    cancellation);
    } catch (const LocalCLIProcessError& e) {
        runnerError = e;
    }
    if (runnerError) throw CodexCLIError::failed(-1, runnerError->textForm());
    if (result.timedOut) throw CodexCLIError(K::timedOut);
    if (result.status != 0)
        throw classifyFailure(result.stderrTail, result.status, model, CLIPromptHardening::fencedContent(prompt));
    if (result.output.isEmpty()) throw CodexCLIError(K::emptyOutput);
    co_return result.output;
}

// The default_permissions name must match the key inside permissionsProfile(), or the setting
// refers to an undefined profile. classifyFailure maps that complaint, and one about an unknown
// configuration field, to sandboxUnsupported. Each -c takes the element after it as one key=value
// setting, so the pairs must stay adjacent.
QStringList CodexCLILLMEngine::arguments(const QString& model, const QString& workingFolder,
                                         const QString& answerFile) {
    return {QStringLiteral("exec"),
            QStringLiteral("-m"),
            model,
            QStringLiteral("-c"),
            QStringLiteral("model_reasoning_effort=low"),
            QStringLiteral("-c"),
            QStringLiteral("mcp_servers={}"),
            QStringLiteral("-c"),
            QStringLiteral("default_permissions=\"murmurbridge-session-notes\""),
            QStringLiteral("-c"),
            permissionsProfile(),
            QStringLiteral("--strict-config"),
            QStringLiteral("--ignore-user-config"),
            QStringLiteral("--skip-git-repo-check"),
            QStringLiteral("--ephemeral"),
            QStringLiteral("--ignore-rules"),
            QStringLiteral("-C"),
            workingFolder,
            QStringLiteral("-o"),
            answerFile,
            QStringLiteral("--color"),
            QStringLiteral("never")};
}

const QString& CodexCLILLMEngine::permissionsProfile() {
    static const QString profile = QStringLiteral(
        "permissions={murmurbridge-session-notes={description=\"Murmurbridge Session Notes\",filesystem={entries={}},"
        "network={}}}");
    return profile;
}

// The text alone picks the kind; status is only passed on in failed. A message that fits several
// rules takes the earliest, so "status: 429, connection closed" is rateLimited, not networkFailed.
CodexCLIError CodexCLILLMEngine::classifyFailure(const QString& detail, int32_t status, const QString& model,
                                                 const QString& echoedContent) {
    const QString text = CLIPromptHardening::withoutRequestEcho(detail, echoedContent).toLower();
    if (detailContainsAny(text, {"unknown configuration field", "refers to undefined profile", "unknown built-in profile",
                           "expected struct permissionstoml"}))
        return CodexCLIError(K::sandboxUnsupported);
    if (detailContainsAny(text, {"not logged in", "please run codex login", "\"status\":401", "\"status\": 401",
                           "status: 401", "status 401", "401 unauthorized"}))
        return CodexCLIError(K::notSignedIn);
    if (detailContainsAny(text, {"\"status\":429", "status: 429", "rate limit", "usage_limit"}))
        return CodexCLIError(K::rateLimited);
    const bool badRequest = detailContainsAny(text, {"\"status\":400", "status: 400"});
    const bool unsupportedModel = detailContainsAny(text, {"not supported", "unsupported model", "model_not_found", "unknown model"});
    // "not supported" alone is too general, so it needs a 400 beside it: "status: 400, model not
    // supported" is modelRejected, while the same words without the 400 go on to the next rule.
    // The long phrase is specific enough to count by itself.
    if ((badRequest && unsupportedModel) || text.contains(QLatin1String("not supported when using codex with a chatgpt account")))
        return CodexCLIError::modelRejected(model);
    if (detailContainsAny(text, {"stream error", "connection", "dns", "enotfound", "network", "timed out connecting"}))
        return CodexCLIError(K::networkFailed);
    return CodexCLIError::failed(status, detail);
}

// Besides the folders under home there are two paths in a macOS application bundle, one with codex
// as a folder and one with codex as the tool itself.
std::optional<QString> CodexCLILLMEngine::findBinary(const QString& home, const ExecutableTest& isExecutable) {
    return LocalCLIProcess::findTool(
        QStringLiteral("codex"),
        {home + QStringLiteral("/.local/bin"), home + QStringLiteral("/.bun/bin"), home + QStringLiteral("/.volta/bin")},
        isExecutable,
        {QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex/codex"),
         QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/codex")});
}

CodexCLIAvailability CodexCLILLMEngine::probeAvailability(const std::optional<QString>& executable,
                                                         const LocalCLIProbeRunner& runner,
                                                         const CLIEnvironment& environment) {
    CodexCLIAvailability a;
    if (!executable) return a;
    a.binaryPath = executable;
    const LocalCLIProbeResult result =
        runner(*executable, {QStringLiteral("login"), QStringLiteral("status")},
               LocalCLIProcess::childEnvironment(
                   environment, LocalCLIProcess::searchPath(*executable, LocalCLIProcess::homeDirectory())));
    // The timeout is tested first, so the status of an unfinished probe is ignored. Any exit code
    // other than 0, 127 and -1 means notSignedIn; 1 does, for example. The output is not read, so
    // unreadable is never a result.
    a.diagnosis = result.timedOut            ? LocalCLIDiagnosis::timedOut
                  : result.status == 0     ? LocalCLIDiagnosis::usable
                  : result.status == 127   ? LocalCLIDiagnosis::runtimeMissing
                  : result.status == -1    ? LocalCLIDiagnosis::launchFailed
                                           : LocalCLIDiagnosis::notSignedIn;
    a.isSignedIn = a.diagnosis == LocalCLIDiagnosis::usable;
    if (!a.isSignedIn) Logger::api().info("Codex CLI probe: {}", pub(rawValue(a.diagnosis)));
    return a;
}

// Any fault but implausibleOutput becomes outputLeakedFileContent; the error is returned, not
// thrown.
std::exception_ptr CodexCLILLMEngine::answerFault(AnswerFault fault) const {
    return std::make_exception_ptr(
        CodexCLIError(fault == AnswerFault::implausibleOutput ? K::implausibleOutput : K::outputLeakedFileContent));
}

}  // namespace mb
