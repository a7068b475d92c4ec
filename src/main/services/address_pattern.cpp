#include "main/services/address_pattern.hpp"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace varlune {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

struct Parts {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string path;  // percent-encoded, as written
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c))); });
    return out;
}

bool path_is_plain(std::string_view path) {
    if (path.find('\\') != std::string_view::npos) {
        return false;
    }
    const std::string l = lower(path);
    if (l.find("%2f") != std::string::npos || l.find("%5c") != std::string::npos) {
        return false;
    }
    // No "." or ".." segment, written plainly or percent-encoded.
    std::size_t start = 0;
    while (start <= l.size()) {
        const std::size_t slash = l.find('/', start);
        const std::string seg = l.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg == "." || seg == ".." || seg == "%2e" || seg == "%2e%2e" || seg == ".%2e" || seg == "%2e.") {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return true;
}

std::optional<Parts> parse(std::string_view text) {
    const std::string owned(text);
    if (owned.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    // ENCODED_PATH keeps the path as written, so encoded separators stay
    // visible; HAS_PASSWORD makes "user:pass@" parse as user information.
    UriPtr uri(g_uri_parse(owned.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_HAS_PASSWORD),
                           nullptr));
    if (!uri) {
        return std::nullopt;
    }
    if (g_uri_get_userinfo(uri.get()) != nullptr || g_uri_get_user(uri.get()) != nullptr) {
        return std::nullopt;
    }
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    if (scheme == nullptr || host == nullptr || *host == '\0') {
        return std::nullopt;
    }
    Parts p;
    p.scheme = lower(scheme);
    p.host = lower(host);
    p.port = g_uri_get_port(uri.get());
    if (p.port < 0) {
        p.port = p.scheme == "https" ? 443 : p.scheme == "http" ? 80 : -1;
    }
    p.path = g_uri_get_path(uri.get());
    if (p.path.empty()) {
        p.path = "/";
    }
    return p;
}

bool under(const Parts& candidate, const Parts& base) {
    if (candidate.scheme != base.scheme || candidate.host != base.host || candidate.port != base.port) {
        return false;
    }
    if (base.path.ends_with('/')) {
        return candidate.path.starts_with(base.path);
    }
    // A base without its trailing slash admits itself and what lies below
    // it, never a longer segment ("/db" does not admit "/dbx").
    return candidate.path == base.path || candidate.path.starts_with(base.path + "/");
}

}  // namespace

bool address_allowed(std::string_view address, const std::vector<std::string>& bases) {
    // Blanks and control characters are never part of an address that is
    // handed on as one argument.
    if (std::any_of(address.begin(), address.end(),
                    [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; })) {
        return false;
    }
    const auto candidate = parse(address);
    if (!candidate || (candidate->scheme != "http" && candidate->scheme != "https") ||
        !path_is_plain(candidate->path)) {
        return false;
    }
    for (const auto& base_text : bases) {
        const auto base = parse(base_text);
        if (base && under(*candidate, *base)) {
            return true;
        }
    }
    return false;
}

}  // namespace varlune
