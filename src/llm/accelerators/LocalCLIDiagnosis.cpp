/*
 * Turns a probe verdict into the fixed text of its case name; a new verdict needs a line in the
 * switch as well.
 */
#include "llm/accelerators/LocalCLIDiagnosis.h"

namespace mb {

QString rawValue(LocalCLIDiagnosis diagnosis) {
    switch (diagnosis) {
    case LocalCLIDiagnosis::usable: return QStringLiteral("usable");
    case LocalCLIDiagnosis::notInstalled: return QStringLiteral("notInstalled");
    case LocalCLIDiagnosis::notSignedIn: return QStringLiteral("notSignedIn");
    case LocalCLIDiagnosis::runtimeMissing: return QStringLiteral("runtimeMissing");
    case LocalCLIDiagnosis::launchFailed: return QStringLiteral("launchFailed");
    case LocalCLIDiagnosis::timedOut: return QStringLiteral("timedOut");
    case LocalCLIDiagnosis::unreadable: return QStringLiteral("unreadable");
    case LocalCLIDiagnosis::environmentKeyOverride: return QStringLiteral("environmentKeyOverride");
    case LocalCLIDiagnosis::noSubscription: return QStringLiteral("noSubscription");
    }
    // Reached only by a value that matches no case, which yields a null string.
    return {};
}

}  // namespace mb
