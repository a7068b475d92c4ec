// The opener's service: addresses go to the system browser only when they lie
// under an allowed base (the product web site, the call-sign directory);
// files are shown only from the app's own folders or when the app wrote them.
#include "common/try.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/services/address_pattern.hpp"
#include "main/services/services.hpp"
#include "platform/desktop_open.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>

namespace varlune {

namespace {

// The canonical form of a path: "..", "." and symbolic links resolved as far
// as the path exists.
std::filesystem::path canonical_form(const std::filesystem::path& path) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) {
            continue;  // the trailing "" of "folder/"
        }
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool Opener::allowed(const std::string& url) const { return address_allowed(url, m_allowed); }

std::expected<void, std::string> Opener::open_url(const std::string& url) const {
    if (!allowed(url)) {
        return std::unexpected(fmt::format("No está permitido abrir la dirección {}", url));
    }
    return platform::open_address(url);
}

void Opener::register_written_file(const std::filesystem::path& path) const {
    std::lock_guard lock(m_mutex);
    m_written.insert(canonical_form(path));
}

bool Opener::revealable(const std::string& text) const {
    // Only an absolute path of this machine: never an address ("https://…",
    // "file:…") and never a path relative to wherever the host runs.
    if (text.empty() || text.find('\0') != std::string::npos) {
        return false;
    }
    const auto given = platform::path_from_text(text);
    if (!given.is_absolute()) {
        return false;
    }
    const auto path = canonical_form(given);
    for (const auto& folder : m_own_folders) {
        if (inside(path, canonical_form(folder))) {
            return true;
        }
    }
    std::lock_guard lock(m_mutex);
    return m_written.contains(path);
}

std::expected<void, std::string> Opener::reveal(const std::string& path) const {
    if (!revealable(path)) {
        return std::unexpected(fmt::format("No está permitido mostrar {}", path));
    }
    return platform::reveal_in_file_manager(canonical_form(platform::path_from_text(path)));
}

void register_opener_service(Dispatcher& dispatcher, const Opener& opener) {
    dispatcher.add_service("opener.open_url", [&opener](const Json& a) -> CallResult {
        const auto url = TRY(args::required_string(a, "opener.open_url", "url"));
        return to_call_result(opener.open_url(url));
    });
    dispatcher.add_service("opener.reveal_item_in_dir", [&opener](const Json& a) -> CallResult {
        const auto paths = TRY(args::required_array(a, "opener.reveal_item_in_dir", "paths"));
        // Every path is checked before any is shown.
        for (const auto& p : paths) {
            if (!p.is_string()) {
                return std::unexpected(args::invalid_args("paths", "opener.reveal_item_in_dir", "expected strings"));
            }
            if (!opener.revealable(p.get<std::string>())) {
                return std::unexpected(fmt::format("No está permitido mostrar {}", p.get<std::string>()));
            }
        }
        for (const auto& p : paths) {
            TRY(opener.reveal(p.get<std::string>()));
        }
        return Json(nullptr);
    });
}

}  // namespace varlune
