// The libraries' lines reach the log: GLib's structured log, SQLite's error
// log, and standard error (where WebKit's processes write).
#include "main/library_logs.hpp"
#include "common/log.hpp"
#include "main/services/sql_service.hpp"
#include "platform/fault_signal.hpp"
#include "platform/process.hpp"
#include "platform/stderr_capture.hpp"
#include "platform/window_shell.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace varlune;

namespace {

// One captured write, kept whole so the level can be checked afterwards.
struct Record {
    log::Level level;
    std::string target;
    std::string message;
};

class RecordingSink final : public log::Sink {
public:
    void write(log::Level level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(mutex);
        records.push_back({level, std::string(target), std::string(message)});
    }
    // Matches the exact target and any substring of the message, so text added around a line does
    // not affect the check.
    bool has(std::string_view target, std::string_view message_part) {
        std::lock_guard lock(mutex);
        for (const auto& r : records) {
            if (r.target == target && r.message.find(message_part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::mutex mutex;
    std::vector<Record> records;
};

}  // namespace

TEST(LibraryLogs, GlibSqliteAndStandardErrorLinesReachTheLog) {
    auto sink = std::make_shared<RecordingSink>();
    log::install_sink(sink);
    shell::install_toolkit_log_writer();
    log::install_sqlite_error_log();

    // The warning and critical lines must arrive, the critical one at Error, and the debug line
    // must be dropped. g_message has no domain and is expected under the target glib.
    g_log("Gtk", G_LOG_LEVEL_WARNING, "aviso de %s", "GTK");
    g_log("WebKit", G_LOG_LEVEL_CRITICAL, "crítico");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "depuración");
    g_message("sin dominio");

    // The folder name includes the process id, so runs in separate processes do not share a
    // database.
    const auto folder = std::filesystem::temp_directory_path() / ("varlune-liblogs-" + std::to_string(::getpid()));
    {
        // The inner scope closes the SqlService before its folder is removed.
        SqlService sql(folder);
        const std::string db = sql.load("sqlite:t.db").value();
        // Selecting from a missing table fails, and the SQLite error log must then carry the no
        // such table text.
        EXPECT_FALSE(sql.select(db, "SELECT * FROM no_hay_tabla", Json::array()).has_value());
    }
    std::filesystem::remove_all(folder);

    {
        auto capture = platform::StandardErrorCapture::start(log::write_standard_error_line);
        ASSERT_TRUE(capture.has_value()) << capture.error();
        (void)!::write(STDERR_FILENO, "del anfitrión\n", 15);
        // A child inherits descriptor 2, as WebKit's processes do.
        auto child =
            platform::ChildProcess::spawn("/bin/sh", {"-c", "echo 'del proceso web' >&2; printf 'sin salto' >&2"});
        ASSERT_TRUE(child.has_value()) << child.error();
        // Waiting for the child ensures both of its writes happened before the capture ends. The
        // second write has no line break and must still arrive as its own record.
        EXPECT_EQ(child->wait(), 0);
    }  // the capture ends: what is left in the pipe is handed over

    // The sink is removed first, so records is no longer written while the checks read it.
    log::install_sink(nullptr);
    EXPECT_TRUE(sink->has("Gtk", "aviso de GTK"));
    EXPECT_TRUE(sink->has("WebKit", "crítico"));
    EXPECT_FALSE(sink->has("Gtk", "depuración"));
    EXPECT_TRUE(sink->has("glib", "sin dominio"));
    EXPECT_TRUE(sink->has("sqlite", "no such table: no_hay_tabla"));
    EXPECT_TRUE(sink->has("stderr", "del anfitrión"));
    EXPECT_TRUE(sink->has("stderr", "del proceso web"));
    EXPECT_TRUE(sink->has("stderr", "sin salto"));
    for (const auto& r : sink->records) {
        if (r.target == "Gtk") {
            EXPECT_EQ(r.level, log::Level::Warn);
        }
        if (r.target == "WebKit") {
            EXPECT_EQ(r.level, log::Level::Error);
        }
    }
}

// The reader thread is prepared for fault signals before it reads: without an
// alternate signal stack a stack overflow there never reaches the handler.
TEST(LibraryLogs, StandardErrorReaderHasAnAlternateSignalStack) {
    // For each line it receives, the handler records whether the calling thread has an enabled
    // alternate signal stack. sigaltstack with a null new stack only queries, and SS_DISABLE means
    // none is installed.
    std::mutex mutex;
    std::vector<bool> alt_stack;
    {
        auto capture = platform::StandardErrorCapture::start(
            [&](std::string_view) {
                stack_t current{};
                std::lock_guard lock(mutex);
                alt_stack.push_back(::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0);
            },
            platform::prepare_thread_for_faults);
        ASSERT_TRUE(capture.has_value()) << capture.error();
        (void)!::write(STDERR_FILENO, "una línea\n", 11);
    }
    // One line was written, so once the capture scope has ended exactly one record is expected.
    ASSERT_EQ(alt_stack.size(), 1u);
    EXPECT_TRUE(alt_stack[0]);
}
