#pragma once

#include "core/CloudAccelerator.h"
#include "llm/accelerators/LocalCLIDiagnosis.h"
#include "llm/accelerators/LocalCLIProcess.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace mb {

// One probe verdict per command-line tool, and what the settings card makes of them.
struct CloudAcceleratorDetection {
    LocalCLIDiagnosis codex = LocalCLIDiagnosis::notInstalled;
    LocalCLIDiagnosis claudeCode = LocalCLIDiagnosis::notInstalled;
    bool operator==(const CloudAcceleratorDetection&) const = default;

    // Probes Codex, then Claude Code, one after the other; blocks for up to both probes'
    // deadlines, so never on the main thread. Never fails.
    static CloudAcceleratorDetection detect();
    static CloudAcceleratorDetection detect(const QString& home, const ExecutableTest& isExecutable,
                                            const LocalCLIProbeRunner& runner, const CLIEnvironment& environment);

    // Codex first.
    static QList<CloudAccelerator> usableProviders(const CloudAcceleratorDetection& detection);
    // The installed tools that cannot serve, Codex first; a tool that is not installed is no problem.
    static QList<QPair<CloudAccelerator, LocalCLIDiagnosis>> problems(const CloudAcceleratorDetection& detection);
    // One sentence of advice; none for a usable or a missing tool.
    static std::optional<QString> message(CloudAccelerator tool, LocalCLIDiagnosis verdict);
};

}  // namespace mb
