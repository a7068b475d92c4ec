// The page's log operation: one record with target "webview:" + location,
// the location mapped to the page's sources through the bundle's source map.
#include "common/log.hpp"
#include "common/try.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "main/source_map.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace varlune {

namespace {

// The page bundle's source map, read at the first page line that needs it.
class PageSourceMap {
public:
    explicit PageSourceMap(std::filesystem::path file) : m_file(std::move(file)) {}
    std::string map_location(const std::string& location) {
        std::call_once(m_loaded, [this] {
            auto map = SourceMap::load(m_file);
            if (map) {
                m_map = std::move(*map);
            }
        });
        return m_map ? m_map->map_location(location) : location;
    }

private:
    std::filesystem::path m_file;
    std::once_flag m_loaded;
    std::optional<SourceMap> m_map;
};

}  // namespace

void register_log_service(Dispatcher& dispatcher, const std::filesystem::path& page_source_map) {
    auto map = std::make_shared<PageSourceMap>(page_source_map);
    dispatcher.add_service("log.log", [map](const Json& a) -> CallResult {
        constexpr std::string_view cmd = "log.log";
        const auto level = TRY(args::required_integer(a, cmd, "level"));
        if (level < 1 || level > 5) {
            return std::unexpected(args::invalid_args("level", cmd, fmt::format("level {} out of range 1..5", level)));
        }
        const auto message = TRY(args::required_string(a, cmd, "message"));
        const auto location = TRY(args::optional_string(a, cmd, "location"));
        // 1 trace … 5 error on the wire; the filter drops trace and debug
        // before anything is formatted.
        static constexpr log::Level by_number[] = {log::Level::Trace, log::Level::Debug, log::Level::Info,
                                                   log::Level::Warn, log::Level::Error};
        const log::Level lvl = by_number[level - 1];
        if (log::enabled(lvl)) {
            // The place in the minified bundle becomes the place in the page's
            // sources; the target is then escaped by the log's writer.
            const std::string target =
                location.has_value() ? "webview:" + map->map_location(*location) : std::string("webview");
            log::write(lvl, target, message);
        }
        return Json(nullptr);
    });
}

}  // namespace varlune
