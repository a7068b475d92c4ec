// Whether the calling thread was prepared for faults
// (platform::prepare_thread_for_faults): on Linux it has an alternate signal
// stack, without which a stack overflow never reaches the fault handler; on
// Windows it has a stack guarantee, the stack left to the exception filter
// after an overflow.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace varlune::test {

inline bool thread_prepared_for_faults() {
#ifdef _WIN32
    ULONG guarantee = 0;  // 0 asks for the current guarantee without changing it
    return SetThreadStackGuarantee(&guarantee) != 0 && guarantee > 0;
#else
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
#endif
}

}  // namespace varlune::test
