// The page's log operation: one record with target "webview:" + location.
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/log.hpp"
#include "main/services/services.hpp"

namespace varlune {

void register_log_service(Dispatcher& dispatcher) {
    dispatcher.add_service("log.log", [](const Json& a) -> CallResult {
        constexpr std::string_view cmd = "log.log";
        auto level = args::required_integer(a, cmd, "level");
        if (!level) {
            return std::unexpected(level.error());
        }
        if (*level < 1 || *level > 5) {
            return std::unexpected(args::invalid_args("level", cmd, fmt::format("level {} out of range 1..5", *level)));
        }
        auto message = args::required_string(a, cmd, "message");
        if (!message) {
            return std::unexpected(message.error());
        }
        auto location = args::optional_string(a, cmd, "location");
        if (!location) {
            return std::unexpected(location.error());
        }
        // 1 trace … 5 error on the wire; the filter drops trace and debug
        // before anything is formatted.
        static constexpr log::Level by_number[] = {log::Level::Trace, log::Level::Debug, log::Level::Info,
                                                   log::Level::Warn, log::Level::Error};
        const log::Level lvl = by_number[*level - 1];
        if (log::enabled(lvl)) {
            const std::string target = location->has_value() ? "webview:" + **location : std::string("webview");
            log::write(lvl, target, *message);
        }
        return Json(nullptr);
    });
}

}  // namespace varlune
