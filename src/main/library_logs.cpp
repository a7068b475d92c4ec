#include "main/library_logs.hpp"

#include "main/log.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <string>

namespace varlune::log {
namespace {

Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) {
        return Level::Error;
    }
    if (flags & G_LOG_LEVEL_WARNING) {
        return Level::Warn;
    }
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) {
        return Level::Info;
    }
    return Level::Debug;
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const Level level = level_of(flags);
    if (!enabled(level)) {
        return G_LOG_WRITER_HANDLED;
    }
    std::string domain = "glib";
    std::string message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (fields[i].value == nullptr) {
            continue;
        }
        const char* value = static_cast<const char*>(fields[i].value);
        const std::size_t length =
            fields[i].length < 0 ? std::char_traits<char>::length(value) : static_cast<std::size_t>(fields[i].length);
        if (key == "GLIB_DOMAIN") {
            domain.assign(value, length);
        } else if (key == "MESSAGE") {
            message.assign(value, length);
        }
    }
    write(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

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

void install_glib_log_writer() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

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
