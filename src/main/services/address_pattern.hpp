// The opener's address pattern: an address is admitted when it lies under
// one of the allowed base addresses, compared as parsed parts, never as text
// prefixes. Pure code (a small RFC 3986 parser of its own, the same on every
// OS); any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varlune {

// True when `address` is an absolute http(s) address with the scheme, host
// and port of one of `bases` and a path inside that base's path at a segment
// boundary. Refused whatever the base: blanks and control characters, user
// information ("user@host"),
// "." or ".." path segments, percent-encoded "/" or "\" and raw "\" in the
// path, and addresses that do not parse. Scheme and host compare without
// regard to case, the path with it.
bool address_allowed(std::string_view address, const std::vector<std::string>& bases);

}  // namespace varlune
