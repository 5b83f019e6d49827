#include "settings/TestHost.h"

#include <QtGlobal>

namespace mb {

bool detectTestHost(const std::function<bool(const char*)>& hasVariable) {
    static constexpr const char* names[] = {"MB_TEST_HOME", "XCTestConfigurationFilePath", "XCTestBundlePath",
                                            "XCTestSessionIdentifier"};
    for (const char* name : names)
        if (hasVariable(name)) return true;
    return false;
}

bool isTestHost() {
    static const bool value = detectTestHost([](const char* name) { return qEnvironmentVariableIsSet(name); });
    return value;
}

}  // namespace mb
