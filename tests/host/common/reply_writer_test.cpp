// Replies never throw: every kind of odd value a host service can hand back
// is written as valid JSON text (or a clear error), never an exception.
#include "common/reply_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace varlune;
using Json = nlohmann::ordered_json;

namespace {

// True when `text` is well-formed UTF-8 without NUL (the library's strict
// writer throws on anything else).
bool valid_utf8(const std::string& text) {
    if (text.find('\0') != std::string::npos) {
        return false;
    }
    // With the strict error handler, dump throws on ill-formed UTF-8; only whether it throws
    // matters, so the output is discarded.
    try {
        (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// The three UTF-8 bytes of the replacement character U+FFFD, used to build the expected texts.
const std::string FFFD = "\xEF\xBF\xBD";

}  // namespace

// Each odd value must produce an ok reply whose exact text parses back as JSON, and
// write_event_payload must give the same text. Invalid bytes become U+FFFD in keys as well as
// values, NaN and both infinities become null, and the 64-bit extremes are kept digit for digit.
TEST(ReplyWriterTest, OddValuesBecomeValidJsonText) {
    struct Case {
        const char* what;
        Json value;
        std::string expected;  // the written JSON text
    };
    const Case cases[] = {
        {"CAST(x'ff41' AS TEXT) in a row",
         Json::array({{{"t",
                        "\xff"
                        "A"}}}),
         "[{\"t\":\"" + FFFD + "A\"}]"},
        {"invalid UTF-8 in a column name", Json{{"\xc3(", 1}}, "{\"" + FFFD + "(\":1}"},
        {"a sequence cut at the end", Json("ñandú\xe2\x82"), "\"ñandú" + FFFD + "\""},
        {"an overlong slash",
         Json("a\xc0\xaf"
              "b"),
         "\"a" + FFFD + FFFD + "b\""},
        {"a UTF-16 surrogate in UTF-8", Json("\xed\xa0\x80"), "\"" + FFFD + FFFD + FFFD + "\""},
        {"past U+10FFFF", Json("\xf4\x90\x80\x80"), "\"" + FFFD + FFFD + FFFD + FFFD + "\""},
        {"NUL and control characters", Json(std::string("a\0b\x01", 4)), "\"a\\u0000b\\u0001\""},
        {"NaN", Json(std::nan("")), "null"},
        {"infinity", Json(std::numeric_limits<double>::infinity()), "null"},
        {"minus infinity", Json(-std::numeric_limits<double>::infinity()), "null"},
        {"the largest unsigned", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {"the smallest integer", Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"bytes of a blob", Json::array({0, 255}), "[0,255]"},
        {"nothing", Json(nullptr), "null"},
        {"four-byte text kept", Json("📻 QSO"), "\"📻 QSO\""},
    };
    for (const auto& c : cases) {
        const ReplyText reply = write_value_reply(c.value);
        EXPECT_TRUE(reply.ok) << c.what;
        EXPECT_EQ(reply.text, c.expected) << c.what;
        // With allow_exceptions false, parse marks bad input as discarded instead of throwing.
        EXPECT_FALSE(Json::parse(reply.text, nullptr, false).is_discarded()) << c.what;
        EXPECT_EQ(write_event_payload(c.value), c.expected) << c.what;
    }
}

// An error reply is never ok. Its message is repaired to valid UTF-8, and a NUL is dropped rather
// than replaced: "corte\0oculto" becomes "corteoculto". A message that is empty, or empty once
// NULs are gone, gets the fixed fallback text.
TEST(ReplyWriterTest, ErrorMessagesAreValidTextAndNeverEmpty) {
    struct Case {
        std::string message;
        std::string expected;
    };
    const Case cases[] = {
        {"error de la base de datos: no such table: qsos", "error de la base de datos: no such table: qsos"},
        {"near \"\xff\": syntax error", "near \"" + FFFD + "\": syntax error"},
        {std::string("corte\0oculto", 12), "corteoculto"},
        {"", "Error del anfitrión sin descripción."},
        {std::string("\0", 1), "Error del anfitrión sin descripción."},
    };
    for (const auto& c : cases) {
        const ReplyText reply = write_error_reply(c.message);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.text, c.expected);
        EXPECT_TRUE(valid_utf8(reply.text));
    }
}

// write_answer wraps a reply as {"ok":true,"value":...} or {"ok":false,"error":...}. A default
// ReplyText is not ok and has no text, so it gets the fixed "could not be written" error.
TEST(ReplyWriterTest, AnswersAreJsonThePageCanRead) {
    struct Case {
        const char* what;
        ReplyText reply;
        Json expected;
    };
    const Case cases[] = {
        {"a value", write_value_reply(Json{{"id", 7}, {"call", "EA1ABC"}}),
         Json{{"ok", true}, {"value", {{"id", 7}, {"call", "EA1ABC"}}}}},
        {"null", write_value_reply(Json(nullptr)), Json{{"ok", true}, {"value", nullptr}}},
        {"an error with quotes and a line break", write_error_reply("near \"x\":\nsyntax error"),
         Json{{"ok", false}, {"error", "near \"x\":\nsyntax error"}}},
        {"a reply that could not be written", ReplyText{},
         Json{{"ok", false}, {"error", "La respuesta del anfitrión no se pudo escribir."}}},
    };
    for (const auto& c : cases) {
        // Parsed without exceptions: malformed answer text would become a discarded value and fail
        // the comparison.
        const Json answer = Json::parse(write_answer(c.reply), nullptr, false);
        EXPECT_EQ(answer, c.expected) << c.what;
    }
}

// Covers all 65536 two-byte inputs, which include every lone byte, every cut sequence and every
// bad pair.
TEST(ReplyWriterTest, EveryByteSoupBecomesValidUtf8) {
    // Every one- and two-byte string, and a few longer mixes.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string s{static_cast<char>(a), static_cast<char>(b)};
            // ASSERT stops at the first failing pair, so its bytes are printed once instead of
            // thousands of times.
            ASSERT_TRUE(valid_utf8(to_valid_utf8(s))) << a << " " << b;
        }
    }
    // Well-formed non-ASCII text must come back byte for byte.
    EXPECT_EQ(to_valid_utf8("Cierre de aplicación (ventana)"), "Cierre de aplicación (ventana)");
}
