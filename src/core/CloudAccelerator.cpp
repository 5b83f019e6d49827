#include "core/CloudAccelerator.h"

#include <QCoreApplication>

namespace mb {

const QList<CloudAccelerator>& allCloudAccelerators() {
    static const QList<CloudAccelerator> all{CloudAccelerator::codex, CloudAccelerator::claudeCode};
    return all;
}

QString cloudAcceleratorRawValue(CloudAccelerator accelerator) {
    return accelerator == CloudAccelerator::claudeCode ? QStringLiteral("claudeCode") : QStringLiteral("codex");
}

std::optional<CloudAccelerator> cloudAcceleratorFromRawValue(const QString& raw) {
    for (CloudAccelerator a : allCloudAccelerators())
        if (cloudAcceleratorRawValue(a) == raw) return a;
    return std::nullopt;
}

QString cloudAcceleratorProviderName(CloudAccelerator accelerator) {
    return accelerator == CloudAccelerator::claudeCode ? QStringLiteral("Anthropic") : QStringLiteral("OpenAI");
}

std::optional<CloudAccelerator> cloudAcceleratorFromProviderName(const std::optional<QString>& name) {
    if (!name) return std::nullopt;
    for (CloudAccelerator a : allCloudAccelerators())
        if (cloudAcceleratorProviderName(a) == *name) return a;
    return std::nullopt;
}

QString cloudAcceleratorProviderTitle(CloudAccelerator accelerator) {
    return accelerator == CloudAccelerator::claudeCode
               ? QCoreApplication::translate("CloudAccelerator", "Claude (Anthropic)")
               : QCoreApplication::translate("CloudAccelerator", "Codex (ChatGPT)");
}

QString cloudAcceleratorDisplayName(CloudAccelerator accelerator) {
    return accelerator == CloudAccelerator::claudeCode ? QCoreApplication::translate("CloudAccelerator", "Claude Code")
                                                       : QCoreApplication::translate("CloudAccelerator", "Codex");
}

}  // namespace mb
