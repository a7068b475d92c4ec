// GLib's structured log (GLib, GTK, WebKit's UI-process side) into the
// host's log.
#pragma once

namespace varlune::shell {

// GLib's log writer: records keep their level and take their log domain as
// target ("Gtk", "GLib-GObject", …; "glib" without one). Before any GLib use.
void install_glib_log_writer();

}  // namespace varlune::shell
