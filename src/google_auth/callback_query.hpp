// Reading the browser's sign-in callback: the query of the request target and
// its percent-encoded values, and the small HTML page the browser is shown.
// Pure functions without I/O; any thread may call them.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace varlune::google_auth {

using CallbackQuery = std::map<std::string, std::string, std::less<>>;

// Decodes one query value byte by byte: "+" is a space, "%" with two hex
// digits is the byte they spell, any other "%" and every other byte pass
// through. The result is valid UTF-8: each invalid sequence becomes U+FFFD.
std::string decode_query_value(std::string_view raw);

// Splits the query of a request target (everything after the first "?") into
// key and decoded value. Keys are taken as written (not decoded, case kept);
// a piece without "=" is a key with an empty value; the later of two equal
// keys wins.
CallbackQuery parse_callback_query(std::string_view target);

// The exact body of the page the browser is shown. Title and message are
// fixed texts of this program and are inserted without escaping.
std::string auth_page_body(std::string_view title, std::string_view message);

inline constexpr std::string_view AUTH_PAGE_CONTENT_TYPE = "text/html; charset=utf-8";

}  // namespace varlune::google_auth
