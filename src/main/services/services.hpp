// Registration of the host services other than SQL. Each handler runs on the
// worker pool.
#pragma once

#include "common/event_sink.hpp"
#include "main/services/opener.hpp"
#include "platform/window_control.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varlune {

class Dispatcher;

// `page_source_map`: the bundle's source map beside the executable (a
// missing map leaves page locations as the page sends them).
void register_log_service(Dispatcher& dispatcher, const std::filesystem::path& page_source_map);
void register_opener_service(Dispatcher& dispatcher, const Opener& opener);
void register_app_services(Dispatcher& dispatcher, WindowControl& window, std::filesystem::path log_dir);
namespace updater {
class Updater;
}
// Defined with the executable (it links the updater).
void register_updater_service(Dispatcher& dispatcher, EventSink& events, updater::Updater& up);

// The OS facts offered to the page at once: platform, arch, family, type,
// version, locale, exeExtension.
Json os_info();

}  // namespace varlune
