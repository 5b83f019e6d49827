#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace mb {

// The command-line assistant that may take over text work.
enum class CloudAccelerator { codex, claudeCode };

const QList<CloudAccelerator>& allCloudAccelerators();
// "codex" or "claudeCode".
QString cloudAcceleratorRawValue(CloudAccelerator accelerator);
// Exact match of a raw value; "Codex" is no raw value.
std::optional<CloudAccelerator> cloudAcceleratorFromRawValue(const QString& raw);
// "OpenAI" or "Anthropic": what the tool's engine reports as its provider.
QString cloudAcceleratorProviderName(CloudAccelerator accelerator);
// The case whose provider name ("OpenAI", "Anthropic") equals the text exactly.
std::optional<CloudAccelerator> cloudAcceleratorFromProviderName(const std::optional<QString>& providerName);

// "Codex (ChatGPT)" or "Claude (Anthropic)", localised.
QString cloudAcceleratorProviderTitle(CloudAccelerator accelerator);
// "Codex" or "Claude Code", localised.
QString cloudAcceleratorDisplayName(CloudAccelerator accelerator);

}  // namespace mb
