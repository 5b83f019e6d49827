// Linked into the sanitizer build of a test binary whose leak report says nothing about our
// code (see the binary's CMakeLists.txt for why); the address and undefined-behaviour checks
// stay on. The leak checker asks this hook before it looks; MB_LEAK_CHECK=1 asks for the
// report anyway, to see what is left.
#include <cstdlib>
#include <cstring>

extern "C" int __lsan_is_turned_off() {
    const char* forced = std::getenv("MB_LEAK_CHECK");
    return forced && std::strcmp(forced, "1") == 0 ? 0 : 1;
}
