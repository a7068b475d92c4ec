// The log's line layout, UTC clock and delete-and-restart rotation.
#include "main/log_file.hpp"
#include "common/log.hpp"

#include <gtest/gtest.h>

#include "../support/test_env.hpp"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using namespace varlune::log;

namespace {

// Per-process temporary folder, emptied first so files left by an earlier run cannot change the
// result.
fs::path fresh_dir(const std::string& name) {
    auto dir =
        fs::temp_directory_path() / ("varlune-log-test-" + name + "-" + std::to_string(varlune::test::process_id()));
    fs::remove_all(dir);
    return dir;
}

// Reads in binary so line breaks are compared byte for byte.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 2025-03-14 18:05:09 UTC
std::chrono::system_clock::time_point fixed_time() { return std::chrono::system_clock::from_time_t(1741975509); }

}  // namespace

// The layout is [date][time][target][LEVEL] message. A line break inside the message starts a
// continuation line indented by two blanks, as the PANIC row shows.
TEST(LogLine, LayoutAsWritten) {
    struct Row {
        Level level;
        std::string target;
        std::string message;
        std::string expected;
    };
    const Row rows[] = {
        {Level::Info, "varlune_desktop", "App: cierre solicitado (RunEvent::Exit/ExitRequested)",
         "[2025-03-14][18:05:09][varlune_desktop][INFO] App: cierre solicitado (RunEvent::Exit/ExitRequested)\n"},
        {Level::Error, "varlune_desktop", "PANIC: panicked at a.cpp:1:2:\nboom",
         "[2025-03-14][18:05:09][varlune_desktop][ERROR] PANIC: panicked at a.cpp:1:2:\n  boom\n"},
        {Level::Warn, "webview:f@app://localhost/x.js:3:4", "aviso",
         "[2025-03-14][18:05:09][webview:f@app://localhost/x.js:3:4][WARN] aviso\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(format_line(fixed_time(), row.level, row.target, row.message), row.expected);
    }
}

// A text from the page cannot write a second record: line breaks become
// continuation lines (two blanks first), other controls are escaped, in the
// message and in the target (the page's location text).
TEST(LogLine, NoTextCanForgeARecord) {
    struct Row {
        std::string target;
        std::string message;
        std::string expected;
    };
    const std::string head = "[2025-03-14][18:05:09]";
    const Row rows[] = {
        {"webview:f@x.js:1:2", "hola\n[2025-03-14][18:05:09][varlune_desktop][INFO] Cierre limpio de la aplicación",
         head + "[webview:f@x.js:1:2][INFO] hola\n  [2025-03-14][18:05:09][varlune_desktop][INFO] Cierre limpio de la "
                "aplicación\n"},
        {"webview", "a\r\nb\rc", head + "[webview][INFO] a\\u{d}\n  b\\u{d}c\n"},
        {"webview", "tab\tkept, escape \x1b[31m, nul " + std::string(1, '\0') + ", del \x7f",
         head + "[webview][INFO] tab\tkept, escape \\u{1b}[31m, nul \\u{0}, del \\u{7f}\n"},
        {"webview", "nel \xC2\x85 ls \xE2\x80\xA8 ps \xE2\x80\xA9 ñ 📻",
         head + "[webview][INFO] nel \\u{85} ls \\u{2028} ps \\u{2029} ñ 📻\n"},
        {"webview:f@x.js\n[2025-03-14][18:05:09][varlune_desktop", "m",
         head + "[webview:f@x.js\\u{a}[2025-03-14][18:05:09][varlune_desktop][INFO] m\n"},
        {"t", "final line feed\n", head + "[t][INFO] final line feed\n  \n"},
        {"t", "bytes \xff\xc3 kept", head + "[t][INFO] bytes \xff\xc3 kept\n"},
        // A stray lead byte does not take the line break after it along.
        {"t", "x\xE2\n[2025-03-14][18:05:09][varlune_desktop][ERROR] PANIC: forged",
         head + "[t][INFO] x\xE2\n  [2025-03-14][18:05:09][varlune_desktop][ERROR] PANIC: forged\n"},
        {"t", "y\xF0\x9F\x1b[31m", head + "[t][INFO] y\xF0\x9F\\u{1b}[31m\n"},
    };
    for (const auto& row : rows) {
        const std::string line = format_line(fixed_time(), Level::Info, row.target, row.message);
        EXPECT_EQ(line, row.expected);
        // Every line after the first is a continuation line.
        std::size_t pos = 0;
        // Checks every break except a final one that ends the string.
        while ((pos = line.find('\n', pos)) != std::string::npos && pos + 1 < line.size()) {
            EXPECT_EQ(line.substr(pos + 1, 2), "  ") << line;
            ++pos;
        }
    }
}

// TZ is set to a zone west of UTC, so a formatter using local time would print a different day.
// format_line must still print UTC.
TEST(LogLine, DatesAreZeroPaddedAndUtcWhateverTheTimeZone) {
    varlune::test::set_env("TZ", "America/Argentina/Buenos_Aires");
    ::tzset();
    // 2024-01-02 03:04:05 UTC is still the 1st of January in Buenos Aires.
    const auto when = std::chrono::system_clock::from_time_t(1704164645);
    EXPECT_EQ(format_line(when, Level::Info, "t", "m"), "[2024-01-02][03:04:05][t][INFO] m\n");
    // TZ is cleared and tzset called again, so later tests see the default zone.
    varlune::test::unset_env("TZ");
    ::tzset();
}

// open creates the missing nested folders. Reopening appends rather than truncates, so the lines
// of both runs remain.
TEST(LogFileTest, CreatesMissingFolderAndAppendsAcrossRuns) {
    const auto dir = fresh_dir("create") / "nested" / "logs";
    {
        auto log = LogFile::open(dir, false, fixed_time);
        ASSERT_TRUE(log.has_value()) << log.error();
        (*log)->write(Level::Info, "a", "first run");
    }
    {
        auto log = LogFile::open(dir, false, fixed_time);
        ASSERT_TRUE(log.has_value());
        (*log)->write(Level::Info, "a", "second run");
    }
    EXPECT_EQ(read_all(dir / LOG_FILE_NAME),
              "[2025-03-14][18:05:09][a][INFO] first run\n[2025-03-14][18:05:09][a][INFO] second run\n");
}

// A file that already holds 1,999,990 bytes rotates on the first write. The old content is
// deleted, and the file then holds only the new line.
TEST(LogFileTest, ExistingFileNearTheLimitRotatesOnTheFirstLine) {
    const auto dir = fresh_dir("rotate");
    fs::create_directories(dir);
    {
        std::ofstream big(dir / LOG_FILE_NAME, std::ios::binary);
        big << std::string(1'999'990, 'x');
    }
    auto log = LogFile::open(dir, false, fixed_time);
    ASSERT_TRUE(log.has_value());
    (*log)->write(Level::Info, "varlune_desktop", "nueva ejecución");
    EXPECT_EQ(read_all(dir / LOG_FILE_NAME), "[2025-03-14][18:05:09][varlune_desktop][INFO] nueva ejecución\n");
}

// After each of 45 writes of about 99,000 bytes, the size must not exceed LOG_FILE_MAX_SIZE.
// Rotation happens before a line would push the file past the limit.
TEST(LogFileTest, RotationKeepsTheFileUnderTheLimitAndWritesOversizedLinesWhole) {
    const auto dir = fresh_dir("limit");
    auto log = LogFile::open(dir, false, fixed_time);
    ASSERT_TRUE(log.has_value());
    const std::string chunk(99'000, 'y');
    for (int i = 0; i < 45; ++i) {
        (*log)->write(Level::Info, "t", chunk);
        EXPECT_LE(fs::file_size(dir / LOG_FILE_NAME), LOG_FILE_MAX_SIZE);
    }
    // A line longer than the limit is still written whole, into a cleared file. The next write
    // rotates again, so the file then holds only that next line.
    const std::string huge(LOG_FILE_MAX_SIZE + 10, 'z');
    (*log)->write(Level::Info, "t", huge);
    EXPECT_EQ(fs::file_size(dir / LOG_FILE_NAME), format_line(fixed_time(), Level::Info, "t", huge).size());
    (*log)->write(Level::Info, "t", "after");
    EXPECT_EQ(read_all(dir / LOG_FILE_NAME), "[2025-03-14][18:05:09][t][INFO] after\n");
}

#ifndef _WIN32
// Linux: the programs the host starts must not inherit the log's descriptor.
TEST(LogFileTest, TheFileIsOpenedCloseOnExec) {
    const auto dir = fresh_dir("cloexec");
    auto log = LogFile::open(dir, false, fixed_time);
    ASSERT_TRUE(log.has_value());
    (*log)->write(Level::Info, "t", "x");
    int found = 0;
    // Scans the process's open descriptors through /proc/self/fd and keeps those whose link
    // resolves to the log file. Exactly one must exist, and it must carry FD_CLOEXEC.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == dir / LOG_FILE_NAME) {
            const int fd = std::stoi(entry.path().filename().string());
            EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            ++found;
        }
    }
    EXPECT_EQ(found, 1);
}
#endif

// No folder can be created under /proc, so open returns an error instead of a log file.
TEST(LogFileTest, UnopenableFolderIsAnError) {
    auto log = LogFile::open("/proc/varlune-cannot-exist/logs", false);
    EXPECT_FALSE(log.has_value());
}
