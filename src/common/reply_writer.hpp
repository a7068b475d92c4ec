// The text of every answer and event that goes to the page. Writing never
// throws: a text with invalid UTF-8 (from a database row, a file name, a
// query string) gets U+FFFD in place of each bad sequence, numbers JSON
// cannot carry (NaN, infinities) become null, and a value that cannot be
// written at all becomes a clear error reply. Pure code: no GTK, no WebKit.
// Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace varlune {

// A reply as it goes to the page: JSON text of the value when `ok`, otherwise
// the error message (valid UTF-8, no NUL, never empty).
struct ReplyText {
    bool ok = false;
    std::string text;
};

// The JSON text of a successful call's value.
ReplyText write_value_reply(const nlohmann::ordered_json& value) noexcept;
// The message of a refused call.
ReplyText write_error_reply(std::string_view message) noexcept;
// The whole answer to a page call as the page reads it:
// {"ok":true,"value":…} or {"ok":false,"error":"…"}. Always valid JSON text
// (a reply that could not be written becomes a clear error).
std::string write_answer(const ReplyText& reply) noexcept;
// The JSON text of an event's payload; "null" when it cannot be written.
std::string write_event_payload(const nlohmann::ordered_json& payload) noexcept;

// `text` with every invalid UTF-8 sequence replaced by U+FFFD and every NUL
// dropped (C interfaces end texts at NUL).
std::string to_valid_utf8(std::string_view text);

}  // namespace varlune
