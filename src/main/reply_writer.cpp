#include "main/reply_writer.hpp"

#include <cstdint>

namespace varlune {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view UNWRITABLE = "La respuesta del anfitrión no se pudo escribir.";
constexpr std::string_view EMPTY_ERROR = "Error del anfitrión sin descripción.";

// Length of the well-formed UTF-8 sequence at `i` (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing past
// U+10FFFF), or 0 when the bytes there are not one.
std::size_t sequence_length(std::string_view s, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = at(i);
    if (b0 < 0x80) {
        return 1;
    }
    const std::size_t left = s.size() - i;
    const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < left && at(i + k) >= lo && at(i + k) <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        return cont(1) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return cont(1, lo, hi) && cont(2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

std::string dump(const nlohmann::ordered_json& value) {
    // `replace` turns invalid UTF-8 inside strings and keys into U+FFFD;
    // NaN and infinities are written as null by the library.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        if (!(n == 1 && text[i] == '\0')) {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

ReplyText write_value_reply(const nlohmann::ordered_json& value) noexcept {
    try {
        return ReplyText{true, dump(value)};
    } catch (...) {
        // Only running out of memory (or a value nested beyond reason) gets
        // here; the page is told instead of the host ending.
        try {
            return ReplyText{false, std::string(UNWRITABLE)};
        } catch (...) {
            return ReplyText{};
        }
    }
}

ReplyText write_error_reply(std::string_view message) noexcept {
    try {
        std::string text = to_valid_utf8(message);
        if (text.empty()) {
            text = EMPTY_ERROR;
        }
        return ReplyText{false, std::move(text)};
    } catch (...) {
        return ReplyText{};
    }
}

std::string write_event_payload(const nlohmann::ordered_json& payload) noexcept {
    try {
        return dump(payload);
    } catch (...) {
        try {
            return "null";
        } catch (...) {
            return {};
        }
    }
}

}  // namespace varlune
