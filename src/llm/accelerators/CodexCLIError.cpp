/*
 * Turns a Codex failure kind, with its status and detail, into a short key, a log line, a message
 * for the user and the decision to stand the tool down. The constructor stores the three values in
 * the base class, and the other methods only read them back.
 */
#include "llm/accelerators/CodexCLIError.h"

#include <QCoreApplication>

namespace mb {

using K = CodexCLIError::Kind;

CodexCLIError::CodexCLIError(Kind kind, int32_t status, QString detail)
    : CLIEngineErrorCase(kind, status, std::move(detail)) {
    // The detail parameter has been moved from by now, so the text is built through the base
    // accessors. Inside a constructor the call reaches this class's logDescription, not an
    // override in a derived class.
    setDescription(logDescription());
}

// CodexCLILLMEngine logs this key when a retry fails. It carries neither status nor detail.
QString CodexCLIError::failureKey() const {
    switch (kind()) {
    case K::failed: return QStringLiteral("failed");
    case K::modelRejected: return QStringLiteral("modelRejected");
    case K::timedOut: return QStringLiteral("timedOut");
    case K::emptyOutput: return QStringLiteral("emptyOutput");
    case K::rateLimited: return QStringLiteral("rateLimited");
    case K::disabledForSession: return QStringLiteral("disabledForSession");
    case K::notSignedIn: return QStringLiteral("notSignedIn");
    case K::networkFailed: return QStringLiteral("networkFailed");
    case K::offline: return QStringLiteral("offline");
    case K::implausibleOutput: return QStringLiteral("implausibleOutput");
    case K::sandboxUnsupported: return QStringLiteral("sandboxUnsupported");
    case K::outputLeakedFileContent: return QStringLiteral("outputLeakedFileContent");
    }
    return {};
}

QString CodexCLIError::logDescription() const {
    switch (kind()) {
    // detail is filled in last, so a %1 or %2 inside the tool's own message is left as it stands.
    // The engine passes status -1 when the runner failed, so that number is no exit code of Codex.
    case K::failed: return QStringLiteral("Codex CLI exited %1: %2").arg(status()).arg(detail());
    case K::modelRejected: return QStringLiteral("Codex CLI rejected model ") + detail();
    case K::timedOut: return QStringLiteral("Codex CLI timed out");
    case K::emptyOutput: return QStringLiteral("Codex CLI returned empty output");
    case K::rateLimited: return QStringLiteral("Codex CLI quota exhausted");
    case K::disabledForSession: return QStringLiteral("Codex CLI disabled for this session");
    case K::notSignedIn: return QStringLiteral("Codex CLI is not signed in");
    case K::networkFailed: return QStringLiteral("Codex CLI could not reach the API");
    case K::offline: return QStringLiteral("No network — Codex was not started");
    case K::implausibleOutput: return QStringLiteral("Codex CLI returned an implausible summary");
    case K::sandboxUnsupported: return QStringLiteral("Codex CLI does not support the containment profile");
    case K::outputLeakedFileContent: return QStringLiteral("Codex CLI output carried a path absent from the transcript");
    }
    return {};
}

std::optional<QString> CodexCLIError::userMessage() const {
    switch (kind()) {
    case K::emptyOutput:
        return QCoreApplication::translate("CodexCLIError", "Codex returned nothing — used on-device instead.");
    case K::rateLimited:
        return QCoreApplication::translate("CodexCLIError", "Codex quota is used up — used on-device instead.");
    case K::notSignedIn:
        return QCoreApplication::translate(
            "CodexCLIError", "Codex is signed out. Run `codex login` in a terminal — used on-device instead.");
    case K::sandboxUnsupported:
        return QCoreApplication::translate("CodexCLIError",
                                           "Your Codex CLI is too old to run sandboxed. Update it — used on-device instead.");
    default: return std::nullopt;
    }
}

// These are the same four kinds that userMessage has a text for, so a stand-down has an
// explanation to go with it. modelRejected is not among them: the engine answers it by trying
// longFormModel.
bool CodexCLIError::standsDown() const {
    return kind() == K::emptyOutput || kind() == K::rateLimited || kind() == K::notSignedIn ||
           kind() == K::sandboxUnsupported;
}

}  // namespace mb
