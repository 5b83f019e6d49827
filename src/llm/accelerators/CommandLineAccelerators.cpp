/*
 * Decides whether a command-line tool can serve and builds the engine that runs it. The short
 * probe overload supplies this process's home folder, environment and executable test to the full
 * one, which asks the tool's own engine class for its path and sign-in state. The resulting
 * availability is then handed to the engine maker, which copies the path into a new engine and
 * wires in the fallback, the dictation rules and the process-wide stores. Installation gives the
 * manager these steps as callbacks, so nothing is probed or built until the manager calls them.
 */
#include "llm/accelerators/CommandLineAccelerators.h"

#include "llm/accelerators/CLIStandDownStore.h"
#include "llm/accelerators/ClaudeCodeCLILLMEngine.h"
#include "llm/accelerators/CodexCLILLMEngine.h"
#include "llm/accelerators/CodexRejectedModelStore.h"
#include "platform/async/EngineWorker.h"
#include "settings/AcceleratorConsent.h"
#include "settings/AppSettings.h"

#include <QPointer>

namespace mb {

// Leaves out the last argument of the probe, so its default deadline of 5 seconds applies.
LocalCLIProbeRunner CommandLineAccelerators::defaultRunner() {
    return [](const QString& path, const QStringList& arguments, const CLIEnvironment& environment) {
        return LocalCLIProcess::probe(path, arguments, environment);
    };
}

CommandLineAccelerators::Availability CommandLineAccelerators::probeAccelerator(CloudAccelerator provider) {
    return probeAccelerator(provider, LocalCLIProcess::homeDirectory(), &LocalCLIProcess::isExecutable, defaultRunner(),
                            LocalCLIProcess::processEnvironment());
}

CommandLineAccelerators::Availability CommandLineAccelerators::probeAccelerator(
    CloudAccelerator provider, const QString& home, const ExecutableTest& isExecutable,
    const LocalCLIProbeRunner& runner, const CLIEnvironment& environment) {
    if (provider == CloudAccelerator::claudeCode) {
        const ClaudeCodeCLIAvailability a = ClaudeCodeCLILLMEngine::probeAvailability(
            ClaudeCodeCLILLMEngine::findBinary(home, isExecutable), runner, environment);
        // All four conditions must hold. A signed-in tool with a subscription is still unusable
        // while a key in the environment overrides it, yet its path is handed back either way.
        return {a.binaryPath.has_value() && a.isLoggedIn && !a.hasEnvironmentKeyOverride && a.subscriptionType.has_value(),
                a.binaryPath};
    }
    const std::optional<QString> binary = CodexCLILLMEngine::findBinary(home, isExecutable);
    const CodexCLIAvailability a = CodexCLILLMEngine::probeAvailability(binary, runner, environment);
    return {binary.has_value() && a.isSignedIn, binary};
}

namespace {

// Reads a setting on the main thread from whatever thread the engine asks on.
template <class T> T onMainThread(std::function<T()> read) {
    // The closure writes to this local and the result is read straight after, so the call has to
    // finish before it returns; the last argument asks for that.
    T value{};
    runOnMainThread([&] { value = read(); }, true);
    return value;
}

}  // namespace

std::shared_ptr<LLMEngineProtocol> CommandLineAccelerators::makeEngine(CloudAccelerator provider,
                                                                       const Availability& availability,
                                                                       std::shared_ptr<LLMEngineProtocol> fallback,
                                                                       AppSettings& settings) {
    // A null engine tells the caller that the tool cannot serve. The path is tested as well
    // because it is dereferenced below.
    if (!availability.isUsable || !availability.binaryPath) return nullptr;
    // The engine may outlive the settings. The guarded pointer turns null when they are destroyed,
    // and both closures test it on the main thread before use.
    QPointer<AppSettings> watched(&settings);
    CLIDictationRouting dictation;
    dictation.isEnabled = [watched, provider]() -> QCoro::Task<bool> {
        // Evaluated anew at each question, so withdrawing consent or switching to the other tool
        // takes effect on an engine that already exists.
        co_return onMainThread<bool>([&] {
            return watched && watched->acceleratorDictationEnabled() && consentedCloudAccelerator(*watched) == provider;
        });
    };
    dictation.inputLanguage = [watched]() -> QCoro::Task<std::optional<QString>> {
        co_return onMainThread<std::optional<QString>>([&]() -> std::optional<QString> {
            if (!watched) return std::nullopt;
            return watched->inputLanguage();
        });
    };
    // Reads the snapshot when called, not when the engine is built, so a later change of
    // reachability is seen.
    const auto network = [] { return LocalCLIProcess::NetworkSnapshot::shared().isAvailable(); };
    std::shared_ptr<CLILLMEngine> engine;
    if (provider == CloudAccelerator::claudeCode) {
        auto claude = std::make_shared<ClaudeCodeCLILLMEngine>();
        claude->binaryPath = *availability.binaryPath;
        claude->model = QStringLiteral("sonnet");
        claude->parentEnvironment = LocalCLIProcess::processEnvironment();
        engine = claude;
    } else {
        auto codex = std::make_shared<CodexCLILLMEngine>();
        codex->binaryPath = *availability.binaryPath;
        codex->modelOverride = std::nullopt;
        codex->rejectedModels = &CodexRejectedModelStore::shared();
        engine = codex;
    }
    // These members belong to the common base class, so both tools are wired alike from here on.
    engine->timeoutOverride = std::nullopt;
    engine->fallback = std::move(fallback);
    engine->dictation = std::move(dictation);
    engine->isNetworkAvailable = network;
    engine->standDown = &CLIStandDownStore::shared();
    return engine;
}

void CommandLineAccelerators::install(LLMManager& manager, AppSettings& settings) {
    manager.acceleratorProbe = [](CloudAccelerator p) { return probeAccelerator(p); };
    // The settings are captured by reference here, unlike in the engine's own closures, so they
    // must outlive every call of this maker.
    manager.acceleratorEngineMaker = [&settings](CloudAccelerator p, const Availability& a,
                                                 std::shared_ptr<LLMEngineProtocol> fallback) {
        return makeEngine(p, a, std::move(fallback), settings);
    };
    manager.standDownLookup = [](const QString& providerName) { return CLIStandDownStore::shared().notice(providerName); };
}

}  // namespace mb
