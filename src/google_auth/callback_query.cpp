#include "google_auth/callback_query.hpp"

#include <optional>

namespace varlune::google_auth {
namespace {

std::optional<unsigned> hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool in_range(unsigned char byte, unsigned char low, unsigned char high) { return byte >= low && byte <= high; }

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // The allowed range of the second byte depends on the lead byte
        // (this excludes overlong forms, surrogates and values past U+10FFFF);
        // later continuation bytes are always 80..BF.
        std::size_t length = 0;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (in_range(lead, 0xC2, 0xDF)) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            second_low = 0xA0;
        } else if (in_range(lead, 0xE1, 0xEC) || in_range(lead, 0xEE, 0xEF)) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3;
            second_high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4;
            second_low = 0x90;
        } else if (in_range(lead, 0xF1, 0xF3)) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            second_high = 0x8F;
        }
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        std::size_t valid = 1;
        while (valid < length && i + valid < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[i + valid]);
            const bool ok = valid == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
            if (!ok) {
                break;
            }
            ++valid;
        }
        if (valid == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += REPLACEMENT_CHARACTER;
        }
        i += valid;
    }
    return out;
}

std::string decode_query_value(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        if (c == '%' && i + 2 < raw.size()) {
            const auto high = hex_value(raw[i + 1]);
            const auto low = hex_value(raw[i + 2]);
            if (high && low) {
                bytes.push_back(static_cast<char>((*high << 4) | *low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c);
    }
    return to_valid_utf8(bytes);
}

CallbackQuery parse_callback_query(std::string_view target) {
    CallbackQuery query;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos) {
        return query;
    }
    std::string_view rest = target.substr(mark + 1);
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                query.insert_or_assign(std::string(piece), std::string());
            } else {
                query.insert_or_assign(std::string(piece.substr(0, eq)), decode_query_value(piece.substr(eq + 1)));
            }
        }
        if (amp == std::string_view::npos) {
            break;
        }
        rest = rest.substr(amp + 1);
    }
    return query;
}

std::string auth_page_body(std::string_view title, std::string_view message) {
    constexpr std::string_view STYLE =
        "font-family:sans-serif;background:#14181f;color:#e6e9ef;display:flex;align-items:center;"
        "justify-content:center;height:100vh;margin:0";
    std::string body = "<!doctype html><html><head><meta charset=utf-8><title>";
    body += title;
    body += "</title></head><body style=\"";
    body += STYLE;
    body += "\"><p>";
    body += message;
    body += "</p></body></html>";
    return body;
}

}  // namespace varlune::google_auth
