#include "app/HardwareCheck.h"

#include "platform/log/Logger.h"

#include <QCoreApplication>

namespace mb {

CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
#if defined(__x86_64__)
    f.isX86_64 = true;
    __builtin_cpu_init();
    f.hasAVX2 = __builtin_cpu_supports("avx2");
    f.hasFMA = __builtin_cpu_supports("fma");
#elif defined(__aarch64__)
    f.isArm64 = true;
#endif
    return f;
}

bool hardwareIsSupported(const CpuFeatures& cpu) { return cpu.isArm64 || (cpu.isX86_64 && cpu.hasAVX2 && cpu.hasFMA); }

bool checkHardware(const CpuFeatures& cpu,
                   const std::function<void(const QString&, const QString&)>& showAlert) {
    if (hardwareIsSupported(cpu)) {
        Logger::general().info("Hardware check passed — {}",
                               pub(QString::fromLatin1(cpu.isArm64 ? "64-bit ARM" : "x86-64 with AVX2 and FMA")));
        return true;
    }
    Logger::general().error("Hardware check failed — no AVX2 and FMA or 64-bit ARM. Showing alert and terminating.");
    showAlert(QCoreApplication::translate("HardwareCheck", "Murmurbridge requires a processor with AVX2 and FMA or a 64-bit ARM processor"),
              QCoreApplication::translate(
                  "HardwareCheck",
                  "Murmurbridge runs its speech recognition and AI text processing entirely on-device using the "
                  "processor's vector instructions, which are only available on x86-64 processors with AVX2 and "
                  "FMA (2013 or later) or on 64-bit ARM processors. It cannot run on this computer. The app will now quit."));
    return false;
}

}  // namespace mb
