#pragma once

#include "core/CloudAccelerator.h"

#include <QDateTime>

#include <optional>

namespace mb {

class AppSettings;

// 2026-09-12 00:00:00 UTC; earlier consents do not count.
QDateTime consentCutoffDate();
// A consent that counts: given, and at or after the cut-off.
bool isConsentCurrent(const std::optional<QDateTime>& consent);
// The stored consent date of that tool.
std::optional<QDateTime> consentDateOf(const AppSettings& settings, CloudAccelerator accelerator);
// The configured accelerator when its own consent counts; none otherwise.
std::optional<CloudAccelerator> consentedCloudAccelerator(const AppSettings& settings);

}  // namespace mb
