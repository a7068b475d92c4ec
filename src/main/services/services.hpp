// Registration of the host services other than SQL. Each handler runs on the
// worker pool.
#pragma once

#include "main/app_handle.hpp"
#include "main/services/opener.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varlune {

class Dispatcher;

// What the page may ask of its window; implemented by the window shell.
// Any thread (the shell posts the work to the main thread).
class WindowControl {
public:
    virtual ~WindowControl() = default;
    virtual void destroy_window() = 0;
    // While enabled, closing the window is delivered to the page instead.
    virtual void set_close_handler(bool enabled) = 0;
    // Ends the application in the ordinary way and starts it anew.
    virtual void restart() = 0;
};

// `page_source_map`: the bundle's source map beside the executable (a
// missing map leaves page locations as the page sends them).
void register_log_service(Dispatcher& dispatcher, const std::filesystem::path& page_source_map);
void register_opener_service(Dispatcher& dispatcher, const Opener& opener);
void register_app_services(Dispatcher& dispatcher, WindowControl& window, std::filesystem::path log_dir);
namespace updater {
class Updater;
}
// Defined with the executable (it links the updater).
void register_updater_service(Dispatcher& dispatcher, AppHandle& app, updater::Updater& up);

// The OS facts offered to the page at once: platform, arch, family, type,
// version, locale, exeExtension.
Json os_info();

}  // namespace varlune
