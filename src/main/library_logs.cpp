#include "main/library_logs.hpp"

#include "common/log.hpp"

#include <sqlite3.h>

#include <string>

namespace varlune::log {
namespace {

void write_sqlite_record(void*, int code, const char* message) {
    // SQLite also reports here what it returns to the caller (a statement
    // refused, a constraint failed); the caller hears of it, so these are
    // warnings, and notices are information.
    const Level level = (code & 0xFF) == SQLITE_NOTICE ? Level::Info : Level::Warn;
    if (enabled(level)) {
        write(level, "sqlite", fmt::format("({}) {}", code, message != nullptr ? message : ""));
    }
}

}  // namespace

void install_sqlite_error_log() { sqlite3_config(SQLITE_CONFIG_LOG, write_sqlite_record, nullptr); }

void write_standard_error_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    if (!line.empty()) {
        write(Level::Warn, "stderr", line);
    }
}

}  // namespace varlune::log
