/*
 * Turns the target of the browser's sign-in callback into a map of keys and decoded values, and
 * builds the HTML page the browser is shown. parse_callback_query splits the query on "&" and then
 * on the first "=", and passes each value through decode_query_value. That function uses hex_value
 * for the digits after "%" and repairs the decoded bytes to valid UTF-8.
 */
#include "google_auth/callback_query.hpp"

#include "common/utf8.hpp"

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

}  // namespace

std::string decode_query_value(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            bytes.push_back(' ');
            continue;
        }
        // A "%" is decoded only when two more characters follow it, so a trailing "%" or "%4" is
        // copied as written.
        if (c == '%' && i + 2 < raw.size()) {
            const auto high = hex_value(raw[i + 1]);
            const auto low = hex_value(raw[i + 2]);
            if (high && low) {
                // For example, "%C3" gives a high digit of 12 and a low digit of 3, so the byte is
                // 0xC3.
                bytes.push_back(static_cast<char>((*high << 4) | *low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(c);
    }
    // Repair runs once on the whole decoded string, so a character spelled over several escapes,
    // such as "%C3%A9", is judged as one sequence and kept.
    return utf8::repair(bytes);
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
        // With no "&" left, substr(0, npos) takes the rest; empty pieces from "&&" or a trailing
        // "&" are skipped.
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            if (eq == std::string_view::npos) {
                // insert_or_assign lets a later duplicate key replace the earlier value.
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
