/*
 * Runs one text job through the claude command-line tool and turns the outcome into a trimmed
 * answer or one typed error. runStep hands the job to runCLI, which checks the stand-down notice
 * and the network, starts the process, then sends a failed run to classifyFailure and a finished
 * one to parseResponse. Exit code 0 does not settle success: the JSON can still report an error or
 * a denied permission. On a separate path, findBinary and probeAvailability locate the tool and
 * turn its sign-in state into a diagnosis.
 */
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"

#include "llm/accelerators/CLIPromptHardening.h"
#include "llm/accelerators/LocalCLIProcessError.h"
#include "platform/log/Logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace mb {

namespace {

using K = ClaudeCodeCLIError::Kind;

// runCLI looks up the stand-down notice under this key. provider() in the header returns the same
// text, so change both together.
const QString kProvider = QStringLiteral("Anthropic");

// Accepts the output only if the whole text is one JSON object. Extra text around it, a top-level
// array or empty output gives nullopt.
std::optional<QJsonObject> jsonObject(const QString& output) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

QString joinNonEmpty(const QString& a, const QString& b) {
    QStringList parts;
    for (const QString& p : {a, b})
        if (!p.isEmpty()) parts.append(p);
    return parts.join(QLatin1Char('\n'));
}

}  // namespace

// Flags and values are separate list elements, so a system prompt with spaces or line breaks
// remains one argument. --strict-mcp-config and the empty mcpServers object belong together: they
// leave the run without MCP servers, whatever the user has configured. A tool that reports an
// unknown option here ends up as hardeningUnsupported in classifyFailure.
QStringList ClaudeCodeCLILLMEngine::arguments(const QString& model, const QString& systemPrompt) {
    return {QStringLiteral("-p"),
            QStringLiteral("--output-format"),
            QStringLiteral("json"),
            QStringLiteral("--model"),
            model,
            QStringLiteral("--effort"),
            QStringLiteral("low"),
            QStringLiteral("--tools"),
            QString(),
            QStringLiteral("--permission-prompts"),
            QStringLiteral("none"),
            QStringLiteral("--permission-mode"),
            QStringLiteral("dontAsk"),
            QStringLiteral("--safe-mode"),
            QStringLiteral("--restricted"),
            QStringLiteral("--strict-mcp-config"),
            QStringLiteral("--mcp-config"),
            QStringLiteral("{\"mcpServers\":{}}"),
            QStringLiteral("--no-session-persistence"),
            QStringLiteral("--disable-slash-commands"),
            QStringLiteral("--no-chrome"),
            QStringLiteral("--system-prompt"),
            systemPrompt};
}

// A field that is missing or has the wrong type keeps its default; only output that is no JSON
// object gives nullopt. So {} parses as an empty result without an error, and runCLI then reports
// emptyOutput.
std::optional<ClaudeCodeCLILLMEngine::Response> ClaudeCodeCLILLMEngine::parseResponse(const QString& output) {
    const auto object = jsonObject(output);
    if (!object) return std::nullopt;
    Response r;
    if (const QJsonValue v = object->value(QLatin1String("result")); v.isString()) r.result = v.toString();
    if (const QJsonValue v = object->value(QLatin1String("is_error")); v.isBool()) r.isError = v.toBool();
    if (const QJsonValue v = object->value(QLatin1String("api_error_status")); v.isDouble()) {
        const double d = v.toDouble();
        // A status that is not a 32-bit whole number reads as 0. The range is tested before
        // any conversion: 1e300 or infinity has no integer to be compared with.
        const bool fits = d >= double(std::numeric_limits<int32_t>::min()) &&
                          d <= double(std::numeric_limits<int32_t>::max()) && d == std::trunc(d);
        // For example 429.0 becomes 429, while 429.5 becomes 0, which matches no status rule in
        // classifyFailure and leaves the decision to its text rules.
        r.apiErrorStatus = fits ? int32_t(d) : 0;
    }
    if (const QJsonValue v = object->value(QLatin1String("permission_denials")); v.isArray())
        r.permissionDenials = int(v.toArray().size());
    return r;
}

// status is the process exit code or the API status from the JSON, depending on the caller's
// branch. An exit code such as 1 matches neither 401 nor 429, so the wording decides.
ClaudeCodeCLIError ClaudeCodeCLILLMEngine::classifyFailure(const QString& detail, int32_t status, const QString& model,
                                                           const QString& echoedContent) {
    const QString text = CLIPromptHardening::withoutRequestEcho(detail, echoedContent).toLower();
    // Worked out early because it changes the meaning of a 401: with key text present the result
    // is envOverride, without it notLoggedIn. A 429 still wins, so key text with status 429 gives
    // rateLimited.
    const bool keyOverride = detailContainsAny(text, {"anthropic_api_key", "apikeysource", "x-api-key"});
    if (detailContainsAny(text, {"unknown option", "unknown argument", "invalid mcp configuration", "unknown command"}))
        return ClaudeCodeCLIError(K::hardeningUnsupported);
    if (status == 401) return ClaudeCodeCLIError(keyOverride ? K::envOverride : K::notLoggedIn);
    if (status == 429) return ClaudeCodeCLIError(K::rateLimited);
    // Has to stay ahead of the sign-in words: a message with both x-api-key and
    // authentication_error gives envOverride, not notLoggedIn.
    if (keyOverride) return ClaudeCodeCLIError(K::envOverride);
    if (detailContainsAny(text, {"not logged in", "please run", "claude login", "authentication_error", "oauth"}))
        return ClaudeCodeCLIError(K::notLoggedIn);
    if (detailContainsAny(text, {"rate limit", "rate_limit", "\"status\":429", "status: 429", "usage limit", "usage_limit",
                           "quota"}))
        return ClaudeCodeCLIError(K::rateLimited);
    if (detailContainsAny(text, {"unrecognized_model", "unknown model", "model_not_found", "not_found_error"}))
        return ClaudeCodeCLIError::unknownModel(model);
    // These words are broad, so they come last: "rate limit reached, connection closed" has
    // already returned rateLimited above.
    if (detailContainsAny(text, {"enotfound", "econnrefused", "econnreset", "etimedout", "getaddrinfo", "socket hang up",
                           "network", "dns", "fetch failed", "connection"}))
        return ClaudeCodeCLIError(K::networkFailed);
    return ClaudeCodeCLIError::failed(status, detail);
}

std::optional<QString> ClaudeCodeCLILLMEngine::findBinary(const QString& home, const ExecutableTest& isExecutable) {
    return LocalCLIProcess::findTool(QStringLiteral("claude"), {home + QStringLiteral("/.local/bin")}, isExecutable);
}

std::optional<ClaudeCodeCLILLMEngine::AuthStatus> ClaudeCodeCLILLMEngine::parseAuthStatus(const QString& output) {
    const auto object = jsonObject(output);
    if (!object) return std::nullopt;
    const QJsonValue loggedIn = object->value(QLatin1String("loggedIn"));
    // loggedIn is the one required field. Without a boolean there the whole answer counts as
    // unreadable instead of passing for signed out.
    if (!loggedIn.isBool()) return std::nullopt;
    AuthStatus s;
    s.isLoggedIn = loggedIn.toBool();
    // An empty plan name is stored as no plan, which probeAvailability turns into noSubscription
    // for a signed-in user without a key override.
    if (const QJsonValue v = object->value(QLatin1String("subscriptionType")); v.isString() && !v.toString().isEmpty())
        s.subscriptionType = v.toString();
    const auto source = object->constFind(QLatin1String("apiKeySource"));
    // Presence decides, not content: any value but null counts as an override.
    s.hasEnvironmentKeyOverride = source != object->constEnd() && !source->isNull();
    return s;
}

ClaudeCodeCLIAvailability ClaudeCodeCLILLMEngine::probeAvailability(const std::optional<QString>& executable,
                                                                   const LocalCLIProbeRunner& runner,
                                                                   const CLIEnvironment& environment) {
    ClaudeCodeCLIAvailability a;
    if (!executable) return a;
    a.binaryPath = executable;
    const LocalCLIProbeResult result = runner(
        *executable, {QStringLiteral("auth"), QStringLiteral("status"), QStringLiteral("--json")},
        LocalCLIProcess::childEnvironment(
            environment, LocalCLIProcess::searchPath(*executable, LocalCLIProcess::homeDirectory())));
    const auto status = result.timedOut ? std::nullopt : parseAuthStatus(result.output);
    if (status && result.status == 0) {
        a.isLoggedIn = status->isLoggedIn;
        a.hasEnvironmentKeyOverride = status->hasEnvironmentKeyOverride;
        a.subscriptionType = status->subscriptionType;
        // The override is tested before the sign-in, so a signed-in user with a key in the
        // environment gets environmentKeyOverride, not usable.
        if (status->hasEnvironmentKeyOverride)
            a.diagnosis = LocalCLIDiagnosis::environmentKeyOverride;
        else if (status->isLoggedIn)
            a.diagnosis = status->subscriptionType ? LocalCLIDiagnosis::usable : LocalCLIDiagnosis::noSubscription;
        else
            a.diagnosis = LocalCLIDiagnosis::notSignedIn;
        return a;
    }
    // A signed-out answer is believed even with a failing exit code: status 1 with loggedIn false
    // gives notSignedIn. A signed-in answer with a failing code falls through to the rules below.
    if (status && !status->isLoggedIn) {
        a.hasEnvironmentKeyOverride = status->hasEnvironmentKeyOverride;
        a.subscriptionType = status->subscriptionType;
        a.diagnosis = status->hasEnvironmentKeyOverride ? LocalCLIDiagnosis::environmentKeyOverride
                                                        : LocalCLIDiagnosis::notSignedIn;
        return a;
    }
    // 127 is the usual code for a command that was not found, which includes a script's missing
    // interpreter. Exit code 0 with output that does not parse ends as unreadable.
    a.diagnosis = result.timedOut          ? LocalCLIDiagnosis::timedOut
                  : result.status == 127 ? LocalCLIDiagnosis::runtimeMissing
                  : result.status == -1  ? LocalCLIDiagnosis::launchFailed
                                         : LocalCLIDiagnosis::unreadable;
    Logger::api().info("Claude Code CLI auth probe: {}", pub(rawValue(a.diagnosis)));
    return a;
}

QCoro::Task<QString> ClaudeCodeCLILLMEngine::runStep(QString prompt, std::chrono::nanoseconds timeout,
                                                     std::optional<bool>, CancellationToken cancellation) {
    return runCLI(std::move(prompt), model, timeout, std::move(cancellation));
}

QCoro::Task<QString> ClaudeCodeCLILLMEngine::runCLI(QString prompt, QString model, std::chrono::nanoseconds timeout,
                                                    CancellationToken cancellation) {
    // Both checks come before the process starts, so a stood-down or offline engine costs no
    // launch. An unset isNetworkAvailable skips the second check.
    if (standDown->hasNotice(kProvider)) throw ClaudeCodeCLIError(K::disabledForSession);
    if (isNetworkAvailable && !isNetworkAvailable()) throw ClaudeCodeCLIError(K::offline);
    const CLIEnvironment environment = LocalCLIProcess::childEnvironment(
        parentEnvironment, LocalCLIProcess::searchPath(binaryPath, LocalCLIProcess::homeDirectory()));
    LocalCLIRunResult result;
    std::optional<LocalCLIProcessError> runnerError;
    try {
        result = co_await LocalCLIProcess::runClaudeCode(binaryPath, environment, prompt, model,
                                                         timeoutOverride.value_or(timeout),
                                                         QStringLiteral("claude-code"), false, cancellation);
    } catch (const LocalCLIProcessError& e) {
        // Only runner errors are translated; a cancellation goes on to the caller unchanged.
        runnerError = e;
    }
    if (runnerError) throw ClaudeCodeCLIError::failed(-1, runnerError->textForm());
    // Tested before the exit status, so a run ended by its deadline is reported as timedOut
    // whatever status it left.
    if (result.timedOut) throw ClaudeCodeCLIError(K::timedOut);
    const QString content = CLIPromptHardening::fencedContent(prompt);
    if (result.status != 0)
        throw classifyFailure(joinNonEmpty(result.stderrTail, result.output), result.status, model, content);
    const auto response = parseResponse(result.output);
    if (!response) throw ClaudeCodeCLIError::failed(0, result.stderrTail);
    // One denial is enough to discard the run, even if it also holds an answer, and it takes
    // precedence over is_error.
    if (response->permissionDenials > 0) throw ClaudeCodeCLIError(K::outputLeakedFileContent);
    if (response->isError)
        throw classifyFailure(joinNonEmpty(result.stderrTail, response->result), response->apiErrorStatus.value_or(0),
                              model, content);
    const QString answer = response->result.trimmed();
    if (answer.isEmpty()) throw ClaudeCodeCLIError(K::emptyOutput);
    co_return answer;
}

// Returns the error for the caller to throw. Any fault other than implausibleOutput becomes
// outputLeakedFileContent, and so would a newly added AnswerFault value.
std::exception_ptr ClaudeCodeCLILLMEngine::answerFault(AnswerFault fault) const {
    return std::make_exception_ptr(ClaudeCodeCLIError(
        fault == AnswerFault::implausibleOutput ? K::implausibleOutput : K::outputLeakedFileContent));
}

}  // namespace mb
