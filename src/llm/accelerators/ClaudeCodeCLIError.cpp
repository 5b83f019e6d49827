/*
 * Turns each kind of Claude Code failure into a log key, a log description, an optional user text
 * and a stand-down verdict. The texts are worked out from the stored kind, status and detail; only
 * the description is also saved at construction, for what(). The kinds with a user text and those
 * that stand the tool down are the same five, and CLILLMEngine::recordFailure relies on this,
 * since it stores a stand-down only together with its text.
 */
#include "llm/accelerators/ClaudeCodeCLIError.h"

#include <QCoreApplication>

namespace mb {

using K = ClaudeCodeCLIError::Kind;

ClaudeCodeCLIError::ClaudeCodeCLIError(Kind kind, int32_t status, QString detail)
    : CLIEngineErrorCase(kind, status, std::move(detail)) {
    // The base part is complete by now, so kind(), status() and detail() can be read, and the
    // virtual call reaches this class's version. Without this line what() would return an empty
    // string.
    setDescription(logDescription());
}

QString ClaudeCodeCLIError::failureKey() const {
    switch (kind()) {
    case K::failed: return QStringLiteral("failed");
    case K::unknownModel: return QStringLiteral("unknownModel");
    case K::timedOut: return QStringLiteral("timedOut");
    case K::emptyOutput: return QStringLiteral("emptyOutput");
    case K::rateLimited: return QStringLiteral("rateLimited");
    case K::disabledForSession: return QStringLiteral("disabledForSession");
    case K::notLoggedIn: return QStringLiteral("notLoggedIn");
    case K::networkFailed: return QStringLiteral("networkFailed");
    case K::envOverride: return QStringLiteral("envOverride");
    case K::offline: return QStringLiteral("offline");
    case K::implausibleOutput: return QStringLiteral("implausibleOutput");
    case K::hardeningUnsupported: return QStringLiteral("hardeningUnsupported");
    case K::outputLeakedFileContent: return QStringLiteral("outputLeakedFileContent");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // that checks enum switches can point out a new kind that lacks a key.
    return {};
}

QString ClaudeCodeCLIError::logDescription() const {
    switch (kind()) {
    // The detail is filled in last, so a "%1" inside the failure text is not taken for a
    // placeholder. Status 1 with detail "bad flag" reads "Claude Code CLI exited 1: bad flag".
    case K::failed: return QStringLiteral("Claude Code CLI exited %1: %2").arg(status()).arg(detail());
    // For this kind the detail is the model name, not a failure text.
    case K::unknownModel: return QStringLiteral("Claude Code CLI rejected model ") + detail();
    case K::timedOut: return QStringLiteral("Claude Code CLI timed out");
    case K::emptyOutput: return QStringLiteral("Claude Code CLI returned empty output");
    case K::rateLimited: return QStringLiteral("Claude Code CLI usage limit reached");
    case K::disabledForSession: return QStringLiteral("Claude Code CLI disabled for this session");
    case K::notLoggedIn: return QStringLiteral("Claude Code CLI is not signed in");
    case K::networkFailed: return QStringLiteral("Claude Code CLI could not reach the API");
    case K::envOverride: return QStringLiteral("An environment API key overrode the Claude Code subscription");
    case K::offline: return QStringLiteral("No network — Claude Code was not started");
    case K::implausibleOutput: return QStringLiteral("Claude Code CLI returned an implausible summary");
    case K::hardeningUnsupported: return QStringLiteral("Claude Code CLI does not support the hardening flags");
    case K::outputLeakedFileContent:
        return QStringLiteral("Claude Code CLI output carried a path absent from the transcript");
    }
    return {};
}

std::optional<QString> ClaudeCodeCLIError::userMessage() const {
    switch (kind()) {
    // failureNotice reports this kind as "no usable answer" before it looks at the user text, so
    // this wording serves the stand-down notice instead.
    case K::emptyOutput:
        return QCoreApplication::translate("ClaudeCodeCLIError", "Claude Code returned nothing — used on-device instead.");
    case K::rateLimited:
        return QCoreApplication::translate("ClaudeCodeCLIError",
                                           "Your Claude usage limit is reached — used on-device instead.");
    case K::notLoggedIn:
        return QCoreApplication::translate(
            "ClaudeCodeCLIError", "Claude Code is signed out. Run `claude login` in a terminal — used on-device instead.");
    case K::envOverride:
        return QCoreApplication::translate("ClaudeCodeCLIError",
                                           "An ANTHROPIC_API_KEY in your environment is overriding your Claude "
                                           "subscription. Unset it to use Claude Code — used on-device instead.");
    case K::hardeningUnsupported:
        return QCoreApplication::translate(
            "ClaudeCodeCLIError",
            "Your Claude Code CLI is too old to run with tools disabled. Update it — used on-device instead.");
    // A new kind lands here without a warning and stays silent towards the user until it is given
    // a text above.
    default: return std::nullopt;
    }
}

bool ClaudeCodeCLIError::standsDown() const {
    // Kinds outside this list, such as timedOut or networkFailed, leave the tool available for the
    // next request. A kind added here needs a text in userMessage too, or nothing is stored.
    return kind() == K::emptyOutput || kind() == K::rateLimited || kind() == K::notLoggedIn ||
           kind() == K::envOverride || kind() == K::hardeningUnsupported;
}

}  // namespace mb
