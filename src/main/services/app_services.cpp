// Small services: the log folder's path, the version, restart and the
// window's destruction and close-request registration.
#include "build_settings.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"

#include <sys/utsname.h>

#include <clocale>
#include <cstdlib>

namespace varlune {

void register_app_services(Dispatcher& dispatcher, WindowControl& window, std::filesystem::path log_dir) {
    dispatcher.add_service("path.log_dir", [log_dir](const Json&) -> CallResult { return Json(log_dir.string()); });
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
        auto enabled = args::required_bool(a, "window.on_close_requested", "enabled");
        if (!enabled) {
            return std::unexpected(enabled.error());
        }
        window.set_close_handler(*enabled);
        return Json(nullptr);
    });
}

Json os_info() {
    utsname u{};
    uname(&u);
    // "es_AR.UTF-8" → "es-AR"; the page falls back to Spanish without one.
    std::string locale;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    locale = locale.substr(0, locale.find_first_of(".@"));
    for (auto& c : locale) {
        if (c == '_') {
            c = '-';
        }
    }
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        locale = "es";
    }
    Json os;
    os["platform"] = "linux";
    os["arch"] = std::string(u.machine);
    os["family"] = "unix";
    os["type"] = "Linux";
    os["version"] = std::string(u.release);
    os["locale"] = locale;
    os["exeExtension"] = "";
    return os;
}

}  // namespace varlune
