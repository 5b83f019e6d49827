#pragma once

namespace mb {

// Gives the calling thread an alternate signal stack of its own, once, unless it has one
// (the main thread's from the crash reporter, a sanitizer's): without one, a stack overflow
// cannot run the fatal-signal handler and leaves no record. Each thread the program starts
// for its own work calls it first; the stack goes with the thread.
void ensureThreadSignalStack();

}  // namespace mb
