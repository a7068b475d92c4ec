// Fatal faults in native code (on Linux fatal signals, on Windows unhandled
// structured exceptions): the handler uses only calls that are safe in a
// broken process and writes a record prepared in advance with the faulting
// address, the module that holds it and the return addresses of the stack,
// both into the log file and into a crash file. Functions and source lines
// are added at the next start, from the crash file (fault_symbols.hpp): symbol
// lookup needs memory and locks that a broken process may no longer offer.
// Each OS implements this header.
#pragma once

#include <filesystem>
#include <string_view>

namespace varlune::platform {

// Installs the process's fault handlers (on Linux for SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP and SIGABRT, with the calling thread's alternate
// stack). `log_file` receives the record (appended, as one record of the log,
// with `log_target` as its target); `crash_file` the addresses for the next
// start. Main thread, once.
void install_fault_signal_handlers(const std::filesystem::path& log_file, const std::filesystem::path& crash_file,
                                   std::string_view log_target);

// Prepares the calling thread for faults (on Linux an alternate signal stack
// of its own, so that a stack overflow still reaches the handler). Threads
// the host starts call it first; what it takes is released when the thread
// ends.
void prepare_thread_for_faults();

// Tells the handlers that the fault at hand was already recorded (an
// uncaught exception's record before std::abort).
void mark_fault_recorded();

}  // namespace varlune::platform
