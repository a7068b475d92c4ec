// The lines of the libraries the host runs go to the host's log: GLib's
// structured log (GLib, GTK, WebKit's UI-process side), SQLite's error log,
// and whatever is written to standard error (the web and network processes
// WebKit starts write their warnings there). Installed once at start-up,
// right after the log's sink.
#pragma once

#include <string_view>

namespace varlune::log {

// GLib's log writer: records keep their level and take their log domain as
// target ("Gtk", "GLib-GObject", …; "glib" without one). Before any GLib use.
void install_glib_log_writer();
// SQLite's error log, with target "sqlite". Before the first database opens.
void install_sqlite_error_log();
// One line that arrived on standard error: a warn record, target "stderr".
void write_standard_error_line(std::string_view line);

}  // namespace varlune::log
