/*
 * Asks both command-line tools for their sign-in state and turns the two verdicts into lists and
 * advice for the user. detect finds each binary, probes it and keeps only the diagnosis;
 * usableProviders and problems then sort those verdicts, and message puts a single one into words.
 * A tool appears in at most one of the two lists, and one that is not installed appears in
 * neither.
 */
#include "llm/accelerators/CloudAcceleratorDetection.h"

#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/accelerators/CodexCLILLMEngine.h"
#include "llm/accelerators/CommandLineAccelerators.h"

#include <QCoreApplication>

namespace mb {

namespace {

// The lookup happens at each call, so the language in force at that moment applies. Without a
// translation Qt returns the English source text.
QString tr(const char* text) { return QCoreApplication::translate("CloudAcceleratorDetection", text); }

}  // namespace

// Fills in this machine's home folder, executable test, runner and environment; the overload below
// does the work.
CloudAcceleratorDetection CloudAcceleratorDetection::detect() {
    return detect(LocalCLIProcess::homeDirectory(), &LocalCLIProcess::isExecutable,
                  CommandLineAccelerators::defaultRunner(), LocalCLIProcess::processEnvironment());
}

CloudAcceleratorDetection CloudAcceleratorDetection::detect(const QString& home, const ExecutableTest& isExecutable,
                                                            const LocalCLIProbeRunner& runner,
                                                            const CLIEnvironment& environment) {
    CloudAcceleratorDetection d;
    // The two verdicts are independent: a missing or signed-out Codex does not stop the Claude
    // Code probe.
    d.codex = CodexCLILLMEngine::probeAvailability(CodexCLILLMEngine::findBinary(home, isExecutable), runner, environment)
                  .diagnosis;
    d.claudeCode = ClaudeCodeCLILLMEngine::probeAvailability(ClaudeCodeCLILLMEngine::findBinary(home, isExecutable),
                                                             runner, environment)
                       .diagnosis;
    return d;
}

QList<CloudAccelerator> CloudAcceleratorDetection::usableProviders(const CloudAcceleratorDetection& detection) {
    QList<CloudAccelerator> usable;
    if (detection.codex == LocalCLIDiagnosis::usable) usable.append(CloudAccelerator::codex);
    if (detection.claudeCode == LocalCLIDiagnosis::usable) usable.append(CloudAccelerator::claudeCode);
    return usable;
}

QList<QPair<CloudAccelerator, LocalCLIDiagnosis>> CloudAcceleratorDetection::problems(
    const CloudAcceleratorDetection& detection) {
    QList<QPair<CloudAccelerator, LocalCLIDiagnosis>> found;
    const auto add = [&found](CloudAccelerator tool, LocalCLIDiagnosis verdict) {
        if (verdict != LocalCLIDiagnosis::usable && verdict != LocalCLIDiagnosis::notInstalled)
            found.append({tool, verdict});
    };
    add(CloudAccelerator::codex, detection.codex);
    add(CloudAccelerator::claudeCode, detection.claudeCode);
    return found;
}

// There is no default label, so a compiler that warns about unhandled enum values points here when
// a verdict is added. The final return covers a value outside the enum.
std::optional<QString> CloudAcceleratorDetection::message(CloudAccelerator tool, LocalCLIDiagnosis verdict) {
    const QString name = cloudAcceleratorDisplayName(tool);
    switch (verdict) {
    case LocalCLIDiagnosis::usable:
    case LocalCLIDiagnosis::notInstalled: return std::nullopt;
    case LocalCLIDiagnosis::notSignedIn:
        if (tool == CloudAccelerator::claudeCode)
            return tr("Claude Code is installed but not signed in. Run `claude` in a terminal and sign in with your "
                      "subscription, then check again.");
        return tr("Codex is installed but not signed in. Run `codex login` in a terminal, then check again.");
    case LocalCLIDiagnosis::runtimeMissing:
        return tr("%1 is installed but cannot start: its Node.js runtime is not in a standard location "
                  "(/usr/local/bin or /usr/bin).")
            .arg(name);
    case LocalCLIDiagnosis::launchFailed:
        return tr("%1 is installed but could not be started. Reinstall it, then check again.").arg(name);
    case LocalCLIDiagnosis::timedOut: return tr("%1 did not answer within a few seconds. Try again in a moment.").arg(name);
    case LocalCLIDiagnosis::unreadable:
        // %1 stands twice in the sentence, and the one arg call fills both places.
        return tr("%1 answered in a format this version does not understand. Update Murmurbridge or %1.").arg(name);
    // This text and the next name Claude Code outright, because the Codex probe never gives these
    // two verdicts.
    case LocalCLIDiagnosis::environmentKeyOverride:
        return tr("Claude Code is using an API key from your environment instead of your subscription. Remove that "
                  "key, then check again.");
    case LocalCLIDiagnosis::noSubscription:
        return tr("Claude Code is signed in without a subscription plan. Session Notes need a Claude plan.");
    }
    return std::nullopt;
}

}  // namespace mb
