// The leak check of builds with AddressSanitizer: a scope whose allocations it leaves out.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kavet::platform {

// While one lives, the leak check leaves out what the calling thread allocates; nothing in other builds.
// Only for a call into system code that keeps memory of its own where the check cannot see it.
class LeakCheckExempt {
public:
    LeakCheckExempt() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~LeakCheckExempt() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    LeakCheckExempt(const LeakCheckExempt&) = delete;
    LeakCheckExempt& operator=(const LeakCheckExempt&) = delete;
};

}  // namespace kavet::platform
