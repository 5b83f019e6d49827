#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace mb {

// What the processor offers our on-device runtimes.
struct CpuFeatures {
    bool isX86_64 = false;
    bool hasAVX2 = false;
    bool hasFMA = false;
    bool isArm64 = false;
};

CpuFeatures detectCpuFeatures();

// Passes on x86-64 with AVX2 and FMA, or on 64-bit ARM; logs either way.
bool hardwareIsSupported(const CpuFeatures& cpu);

// The check at start-up: on an unsupported processor shows the alert and returns false.
// The alert is a parameter so tests see it instead of a modal window.
bool checkHardware(const CpuFeatures& cpu,
                   const std::function<void(const QString& message, const QString& informative)>& showAlert);

}  // namespace mb
