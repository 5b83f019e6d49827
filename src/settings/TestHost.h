#pragma once

#include <functional>

namespace mb {

// Whether this process runs inside a test binary: our test main (which sets MB_TEST_HOME)
// or a run that carries one of the test host's environment variables. Worked out once.
bool isTestHost();

// The decision itself, over a lookup of environment variable names.
bool detectTestHost(const std::function<bool(const char* name)>& hasVariable);

}  // namespace mb
