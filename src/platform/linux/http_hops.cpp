// The address rule of a GET, with GLib's URI parser (the one libsoup uses).
#include "platform/linux/http_hops.hpp"

#include <libsoup/soup.h>

#include <fmt/format.h>

#include <memory>

namespace varlune::platform::http_hops {
namespace {

// Parsed as libsoup parses HTTP addresses: the query and fragment are kept
// as written.
constexpr auto URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriDeleter>;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};

// The scheme rule for a parsed address; `what` names it in the error.
std::expected<std::string, std::string> admitted(GUri* uri, bool https_only, const char* what) {
    const std::string scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme != "https" && (https_only || scheme != "http")) {
        return std::unexpected(fmt::format("{} is not an {} address (it is {}://)", what,
                                           https_only ? "https://" : "http:// or https://", scheme));
    }
    if (host == nullptr || *host == '\0') {
        return std::unexpected(fmt::format("{} has no host", what));
    }
    char* text = g_uri_to_string(uri);
    std::string result(text);
    g_free(text);
    return result;
}

}  // namespace

std::expected<std::string, std::string> first_hop(const std::string& url, bool https_only) {
    GError* raw = nullptr;
    Uri uri(g_uri_parse(url.c_str(), URI_FLAGS, &raw));
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (!uri) {
        return std::unexpected(fmt::format("the address is not valid: {}", error->message));
    }
    return admitted(uri.get(), https_only, "the address");
}

std::expected<std::string, std::string> next_hop(const std::string& from, const std::string& location,
                                                 bool https_only) {
    Uri base(g_uri_parse(from.c_str(), URI_FLAGS, nullptr));
    if (!base) {
        return std::unexpected(std::string("the address is not valid"));
    }
    Uri uri(g_uri_parse_relative(base.get(), location.c_str(), URI_FLAGS, nullptr));
    if (!uri) {
        return std::unexpected(std::string("a redirect leads to an address that is not valid"));
    }
    return admitted(uri.get(), https_only, "a redirect's address");
}

}  // namespace varlune::platform::http_hops
