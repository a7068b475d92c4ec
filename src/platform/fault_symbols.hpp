// Function names and source lines for the addresses of a fault record, read
// from the modules' symbol tables and debugging information (on Linux with
// elfutils' libdw). Used where it is safe to take memory and locks: for an
// uncaught exception before the process ends, and at the next start for the
// crash file a fatal fault left behind. Each OS implements this header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varlune::platform {

// One address of a stack and the module that holds it.
struct FaultFrame {
    std::uintptr_t pc = 0;
    std::uintptr_t base = 0;  // the module's load address
    std::string module;       // its file; empty when unknown
};

// "function en archivo:línea (módulo+0xoffset)", as far as the symbols tell;
// at least "módulo+0xoffset". A frame after the first is a return address:
// its call lies one byte before it.
std::vector<std::string> describe_frames(const std::vector<FaultFrame>& frames);

// The calling thread's stack (skipping `skip` innermost frames), each with
// its module, for a record written outside a signal handler.
std::vector<FaultFrame> current_stack(int skip);

// The crash file of a fatal fault: its signal number (on Windows the
// exception code) and frames.
struct RecordedCrash {
    int signal = 0;
    std::vector<FaultFrame> frames;
};
std::optional<RecordedCrash> read_crash_file(const std::filesystem::path& file);

}  // namespace varlune::platform
