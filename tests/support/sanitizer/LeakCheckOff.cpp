// Linked into the sanitizer build of a test binary whose leak report says nothing about our
// code (see the binary's CMakeLists.txt for why); the address and undefined-behaviour checks
// stay on. The leak checker asks this hook before it looks.
extern "C" int __lsan_is_turned_off() { return 1; }
