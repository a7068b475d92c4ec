/*
 * Parses only the first line of a request head and builds the single 200 answer the callback
 * sends. For example, "GET /cb?state=x HTTP/1.1\r\n" splits at its first and last spaces into
 * method, target and version, and gives "/cb?state=x".
 */
#include "google_auth/request_head.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace varlune::google_auth {

std::optional<std::string> request_target(std::string_view head) {
    const std::size_t eol = std::min(head.find('\n'), head.size());
    std::string_view line = head.substr(0, eol);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // A space at index 0 means an empty method, and a single space leaves no room for a version.
    if (first == std::string_view::npos || first == 0 || last == first) {
        return std::nullopt;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    const bool token = std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // A doubled space, as in "GET  /x HTTP/1.1", leaves a space inside the target and is rejected
    // here.
    if (!token || target.empty() || target.find(' ') != std::string_view::npos || !version.starts_with("HTTP/")) {
        return std::nullopt;
    }
    return std::string(target);
}

std::string ok_response(std::string_view content_type, std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                       content_type, body.size(), body);
}

}  // namespace varlune::google_auth
