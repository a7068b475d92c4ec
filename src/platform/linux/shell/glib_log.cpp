// GLib's structured log (GLib, GTK, WebKit's UI-process side) into the
// host's log: the Linux side of install_toolkit_log_writer.
#include "common/log.hpp"
#include "platform/window_shell.hpp"

#include <glib.h>

#include <string>

namespace varlune::shell {
namespace {

using log::Level;

// Flags are tested from most to least severe, so a record carrying several level bits takes the
// most severe one. Debug and any unlisted flag fall through to Debug.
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

// Records below the enabled level still return HANDLED, so GLib prints nothing for them itself.
GLogWriterOutput write_glib_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const Level level = level_of(flags);
    if (!log::enabled(level)) {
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
        // A negative field length means a NUL-terminated string, so its length is measured.
        const std::size_t length =
            fields[i].length < 0 ? std::char_traits<char>::length(value) : static_cast<std::size_t>(fields[i].length);
        if (key == "GLIB_DOMAIN") {
            domain.assign(value, length);
        } else if (key == "MESSAGE") {
            message.assign(value, length);
        }
    }
    log::write(level, domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

// Every structured GLib record then goes to write_glib_record, with no user data.
void install_toolkit_log_writer() { g_log_set_writer_func(write_glib_record, nullptr, nullptr); }

}  // namespace varlune::shell
