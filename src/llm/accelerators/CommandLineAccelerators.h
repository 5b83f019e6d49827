#pragma once

#include "llm/LLMManager.h"
#include "llm/accelerators/LocalCLIProcess.h"

namespace mb {

class AppSettings;

// The command-line tools as the language-model manager sees them: the probe that tells
// whether a tool can serve, and the engine built for a usable one.
class CommandLineAccelerators {
public:
    using Availability = LLMManager::AcceleratorAvailability;

    // Runs the tool's status command with the default runner; blocks, so never on the
    // main thread.
    static Availability probeAccelerator(CloudAccelerator provider);
    // The same over a given home folder, executable test and runner.
    static Availability probeAccelerator(CloudAccelerator provider, const QString& home,
                                         const ExecutableTest& isExecutable, const LocalCLIProbeRunner& runner,
                                         const CLIEnvironment& environment);
    // The engine of a usable tool over the on-device fallback; dictation goes to it only
    // while it is the consented tool and dictation is allowed.
    static std::shared_ptr<LLMEngineProtocol> makeEngine(CloudAccelerator provider, const Availability& availability,
                                                         std::shared_ptr<LLMEngineProtocol> fallback,
                                                         AppSettings& settings);
    // Gives the manager the probe, the engine maker and the stand-down look-up of the
    // process-wide store.
    static void install(LLMManager& manager, AppSettings& settings);
    // The default probe runner: LocalCLIProcess::probe with its deadline.
    static LocalCLIProbeRunner defaultRunner();
};

}  // namespace mb
