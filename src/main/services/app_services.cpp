// Small services: the log folder's path, the version, restart and the
// window's destruction and close-request registration.
#include "build_settings.hpp"
#include "common/try.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "platform/files.hpp"
#include "platform/os_facts.hpp"

namespace varlune {

// Every handler returns JSON null except the path and version services, which return strings. The
// window is captured by reference, so it must outlive the dispatcher's handlers; log_dir is
// captured by copy.
void register_app_services(Dispatcher& dispatcher, WindowControl& window, std::filesystem::path log_dir) {
    dispatcher.add_service("path.log_dir",
                           [log_dir](const Json&) -> CallResult { return Json(platform::path_text(log_dir)); });
    dispatcher.add_service("app.version",
                           [](const Json&) -> CallResult { return Json(std::string(settings::APP_VERSION)); });
    dispatcher.add_service("process.restart", [&window](const Json&) -> CallResult {
        window.restart();
        return Json(nullptr);
    });
    dispatcher.add_service("window.destroy", [&window](const Json&) -> CallResult {
        window.destroy_window();
        return Json(nullptr);
    });
    dispatcher.add_service("window.on_close_requested", [&window](const Json& a) -> CallResult {
        const bool enabled = TRY(args::required_bool(a, "window.on_close_requested", "enabled"));
        window.set_close_handler(enabled);
        return Json(nullptr);
    });
}

// Copies the platform facts into a JSON object with seven fixed keys; "exeExtension" is the one
// key whose name differs from its field's name.
Json os_info() {
    const auto facts = platform::os_facts();
    Json os;
    os["platform"] = facts.platform;
    os["arch"] = facts.arch;
    os["family"] = facts.family;
    os["type"] = facts.type;
    os["version"] = facts.version;
    os["locale"] = facts.locale;
    os["exeExtension"] = facts.exe_extension;
    return os;
}

}  // namespace varlune
