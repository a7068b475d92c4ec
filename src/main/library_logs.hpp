// The lines of the libraries the host runs go to the host's log: SQLite's
// error log and whatever is written to standard error (the web and network
// processes WebKit starts write their warnings there). The window toolkit's
// own log (GLib's on Linux) is the shell's: install_toolkit_log_writer in
// platform/window_shell.hpp.
// Installed once at start-up, right after the log's sink.
#pragma once

#include <string_view>

namespace varlune::log {

// SQLite's error log, with target "sqlite". Before the first database opens.
void install_sqlite_error_log();
// One line that arrived on standard error: a warn record, target "stderr".
void write_standard_error_line(std::string_view line);

}  // namespace varlune::log
