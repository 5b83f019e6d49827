#pragma once

#include <QString>

namespace mb {

// The verdict of a probe on one command-line tool.
enum class LocalCLIDiagnosis {
    usable,                  // installed, answers, signed in with what the accelerator needs
    notInstalled,            // no executable at any candidate path
    notSignedIn,             // answers, but not signed in
    runtimeMissing,          // exits with 127: its interpreter or a part is missing
    launchFailed,            // could not be started
    timedOut,                // did not finish within the probe deadline
    unreadable,              // answered in a form the engine does not recognise
    environmentKeyOverride,  // an API key in the environment would replace the subscription
    noSubscription,          // signed in without a subscription plan
};

// The case name, as the probe log lines write it.
QString rawValue(LocalCLIDiagnosis diagnosis);

}  // namespace mb
