#include "platform/signals/ThreadSignalStack.h"

#include <csignal>
#include <cstddef>
#include <sys/mman.h>
#include <unistd.h>

namespace mb {

namespace {

// The main thread's size.
constexpr size_t kStackSize = 64 * 1024;

// A guard page below the stack: a handler that overflows it too faults instead of writing
// into whatever lies below.
class AlternateStack {
public:
    AlternateStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
        const size_t guard = size_t(::sysconf(_SC_PAGESIZE));
        void* mapping = ::mmap(nullptr, guard + kStackSize, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) return;
        stack_t ss{};
        ss.ss_sp = static_cast<char*>(mapping) + guard;
        ss.ss_size = kStackSize;
        if (::mprotect(mapping, guard, PROT_NONE) != 0 || ::sigaltstack(&ss, nullptr) != 0) {
            ::munmap(mapping, guard + kStackSize);
            return;
        }
        mapping_ = mapping;
        size_ = guard + kStackSize;
        stack_ = ss.ss_sp;
    }
    ~AlternateStack() {
        if (!mapping_) return;
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack_ && !(current.ss_flags & SS_DISABLE)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        ::munmap(mapping_, size_);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    void* mapping_ = nullptr;
    size_t size_ = 0;
    void* stack_ = nullptr;
};

}  // namespace

void ensureThreadSignalStack() { [[maybe_unused]] static thread_local AlternateStack stack; }

}  // namespace mb
