// The opener: addresses go to the system browser only when they fall under an
// allowed prefix (the product web site, the call-sign directory).
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/services.hpp"
#include "platform/desktop_open.hpp"

#include <fmt/format.h>

namespace varlune {

bool Opener::allowed(const std::string& url) const {
    for (const auto& prefix : m_allowed) {
        if (!prefix.empty() && url.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

std::expected<void, std::string> Opener::open_url(const std::string& url) const {
    if (!allowed(url)) {
        return std::unexpected(fmt::format("No está permitido abrir la dirección {}", url));
    }
    return platform::open_address(url);
}

std::expected<void, std::string> Opener::reveal(const std::filesystem::path& path) const {
    return platform::reveal_in_file_manager(path);
}

void register_opener_service(Dispatcher& dispatcher, const Opener& opener) {
    dispatcher.add_service("opener.open_url", [&opener](const Json& a) -> CallResult {
        auto url = args::required_string(a, "opener.open_url", "url");
        if (!url) {
            return std::unexpected(url.error());
        }
        return to_call_result(opener.open_url(*url));
    });
    dispatcher.add_service("opener.reveal_item_in_dir", [&opener](const Json& a) -> CallResult {
        auto paths = args::required_array(a, "opener.reveal_item_in_dir", "paths");
        if (!paths) {
            return std::unexpected(paths.error());
        }
        for (const auto& p : *paths) {
            if (!p.is_string()) {
                return std::unexpected(args::invalid_args("paths", "opener.reveal_item_in_dir", "expected strings"));
            }
            if (auto shown = opener.reveal(p.get<std::string>()); !shown) {
                return std::unexpected(shown.error());
            }
        }
        return Json(nullptr);
    });
}

}  // namespace varlune
