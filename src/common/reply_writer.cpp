#include "common/reply_writer.hpp"

#include "common/utf8.hpp"

#include <cstdint>

namespace varlune {
namespace {

constexpr std::string_view UNWRITABLE = "La respuesta del anfitrión no se pudo escribir.";
constexpr std::string_view EMPTY_ERROR = "Error del anfitrión sin descripción.";

std::string dump(const nlohmann::ordered_json& value) {
    // `replace` turns invalid UTF-8 inside strings and keys into U+FFFD;
    // NaN and infinities are written as null by the library.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
    std::string out = utf8::repair(text);
    std::erase(out, '\0');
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

std::string write_answer(const ReplyText& reply) noexcept {
    try {
        if (reply.ok) {
            return R"({"ok":true,"value":)" + reply.text + "}";
        }
        const std::string_view message = reply.text.empty() ? UNWRITABLE : std::string_view(reply.text);
        return R"({"ok":false,"error":)" + dump(nlohmann::ordered_json(message)) + "}";
    } catch (...) {
        return R"({"ok":false,"error":"La respuesta del anfitrión no se pudo escribir."})";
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
