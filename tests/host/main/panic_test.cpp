// Faults that end the process still leave their record in the log file.
#include "main/panic.hpp"
#include "common/log.hpp"
#include "main/log_file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;
using namespace varlune;

namespace {

fs::path log_dir(const char* name) {
    return fs::temp_directory_path() / (std::string("varlune-panic-") + name + "-" + std::to_string(::getpid()));
}

std::string read_log(const fs::path& dir) {
    std::ifstream in(dir / log::LOG_FILE_NAME);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void die_with(const fs::path& dir, void (*fault)()) {
    auto file = log::LogFile::open(dir, false);
    log::install_sink(*file);
    install_panic_hook(dir / log::LOG_FILE_NAME, dir / "crash");
    fault();
    std::_Exit(0);
}

}  // namespace

TEST(PanicHookDeathTest, FatalSignalWritesThePanicRecord) {
    const auto dir = log_dir("signal");
    fs::remove_all(dir);
    EXPECT_EXIT(die_with(dir, [] { std::raise(SIGSEGV); }), ::testing::KilledBySignal(SIGSEGV), "");
    const std::string text = read_log(dir);
    EXPECT_NE(text.find("[varlune_desktop][ERROR] PANIC: panicked at "), std::string::npos) << text;
    EXPECT_NE(text.find("señal fatal 11"), std::string::npos) << text;
}

// A fault in native code: the record names the faulting address and its
// module at once, and the next start adds the function and source line.
__attribute__((noinline)) void crash_here() {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
}

TEST(PanicHookDeathTest, FaultRecordNamesAddressModuleThenFunctionAndLine) {
    const auto dir = log_dir("fault");
    fs::remove_all(dir);
    EXPECT_EXIT(die_with(dir, crash_here), ::testing::KilledBySignal(SIGSEGV), "");
    const std::string text = read_log(dir);
    std::error_code ec;
    const std::string self = fs::read_symlink("/proc/self/exe", ec).string();
    EXPECT_NE(text.find("[ERROR] PANIC: panicked at " + self + "+0x"), std::string::npos) << text;
    EXPECT_NE(text.find(":\n  señal fatal 11 (SIGSEGV), dirección 0x0\n  #0 " + self), std::string::npos) << text;
    ASSERT_TRUE(fs::exists(dir / "crash"));

    // The next start: the crash file becomes a record with names and lines.
    auto file = log::LogFile::open(dir, false);
    log::install_sink(*file);
    report_previous_crash(dir / "crash");
    log::install_sink(nullptr);
    const std::string after = read_log(dir);
    const std::string symbolised = after.substr(text.size());
    EXPECT_NE(symbolised.find("PANIC: la ejecución anterior terminó por la señal 11; su pila:"), std::string::npos)
        << symbolised;
    EXPECT_NE(symbolised.find("#0 crash_here() en "), std::string::npos) << symbolised;
    EXPECT_NE(symbolised.find("panic_test.cpp:"), std::string::npos) << symbolised;
    EXPECT_FALSE(fs::exists(dir / "crash"));
}

TEST(PanicHookDeathTest, UncaughtExceptionWritesItsPlaceAndMessage) {
    const auto dir = log_dir("terminate");
    fs::remove_all(dir);
    // A worker thread's escaping exception ends in std::terminate (the test
    // framework cannot catch it first).
    EXPECT_EXIT(die_with(dir, [] { std::thread([] { throw Fault("estado imposible"); }).join(); }),
                ::testing::KilledBySignal(SIGABRT), "");
    const std::string text = read_log(dir);
    EXPECT_NE(text.find("PANIC: panicked at "), std::string::npos) << text;
    EXPECT_NE(text.find("panic_test.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find(":\n  estado imposible\n"), std::string::npos) << text;
}
