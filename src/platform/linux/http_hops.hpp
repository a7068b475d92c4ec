// Which addresses a GET may go to, first and after each redirect. Kept apart
// from the transfer so that the rule is tested without a TLS server.
#pragma once

#include <expected>
#include <string>

namespace varlune::platform::http_hops {

// The most redirects one GET follows.
inline constexpr int MAX_REDIRECTS = 5;

// `url` itself when it is an absolute http:// or https:// address that
// `https_only` admits (then only https://). Error: why it is refused.
std::expected<std::string, std::string> first_hop(const std::string& url, bool https_only);

// The address a redirect from `from` to `location` (absolute or relative)
// leads to, under the same rule. Error: why it is refused (the address
// itself is left out: a redirect may carry a signed query).
std::expected<std::string, std::string> next_hop(const std::string& from, const std::string& location, bool https_only);

}  // namespace varlune::platform::http_hops
