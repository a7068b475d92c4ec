// The callback's query reading: value decoding, splitting into keys, and the
// exact page the browser is shown.
#include "google_auth/callback_query.hpp"

#include <gtest/gtest.h>

namespace varlune::google_auth {
namespace {

struct DecodeCase {
    const char* name;
    std::string raw;
    std::string decoded;
};

// Decoding works byte by byte. "+" becomes a space, and %XX with two hex digits in either case
// becomes one byte. An incomplete or non-hex escape is kept as written. Decoding is a single pass,
// so "%2541" gives "%41" and "%%41" gives "%A". The decoded bytes are then repaired to UTF-8,
// except that an encoded NUL survives.
TEST(DecodeQueryValue, DecodesByteWise) {
    const DecodeCase cases[] = {
        {"plain text passes", "abcXYZ019-_.~", "abcXYZ019-_.~"},
        {"plus is a space", "a+b++c", "a b  c"},
        {"encoded plus is a plus", "a%2Bb", "a+b"},
        {"upper and lower hex digits", "%4a%4A%7e", "JJ~"},
        {"escape of a multi-byte character", "%C3%B1and%C3%BA",
         "\xC3\xB1"
         "and\xC3\xBA"},
        {"trailing percent and one digit kept", "abc%4", "abc%4"},
        {"lone trailing percent kept", "abc%", "abc%"},
        {"percent before non-hex kept with both", "%zz%4g", "%zz%4g"},
        {"percent then percent escape", "%%41", "%A"},
        {"encoded percent is not decoded twice", "%2541", "%41"},
        {"equals sign inside a value", "a=b=c", "a=b=c"},
        {"empty value", "", ""},
        {"escaped invalid byte becomes U+FFFD", "a%FFb",
         "a\xEF\xBF\xBD"
         "b"},
        {"truncated sequence becomes one U+FFFD", "%E2%82x", "\xEF\xBF\xBDx"},
        {"encoded NUL byte is kept", "a%00b", std::string("a\0b", 3)},
        {"raw bytes of valid UTF-8 pass", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    // Any mismatch is reported with the case name.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_query_value(c.raw), c.decoded) << c.name;
    }
}

struct ParseCase {
    const char* name;
    std::string target;
    CallbackQuery expected;
};

// Everything after the first "?" is the query, so a later "?" belongs to a value. Pieces are split
// on "&" and empty pieces are skipped. A key runs up to the first "=" and is kept raw, with "+"
// and "%" escapes left as they are. Only values are decoded, a piece with no "=" gets an empty
// value, and a repeated key keeps its last value.
TEST(ParseCallbackQuery, SplitsKeysAndDecodesValues) {
    const ParseCase cases[] = {
        {"no question mark", "/callback", {}},
        {"empty query", "/?", {}},
        {"the three members",
         "/?state=abc&idToken=x.y.z&accessToken=ya29%2Ea",
         {{"state", "abc"}, {"idToken", "x.y.z"}, {"accessToken", "ya29.a"}}},
        {"any path", "/some/where?state=s", {{"state", "s"}}},
        {"value after the first equals sign", "/?k=a=b", {{"k", "a=b"}}},
        {"piece without equals sign", "/?flag&k=v", {{"flag", ""}, {"k", "v"}}},
        {"empty pieces skipped", "/?&&k=v&", {{"k", "v"}}},
        {"later key wins", "/?k=1&k=2", {{"k", "2"}}},
        {"key not decoded", "/?id%54oken=t", {{"id%54oken", "t"}}},
        {"keys are case-sensitive", "/?IDTOKEN=t", {{"IDTOKEN", "t"}}},
        {"plus in a key stays", "/?a+b=c+d", {{"a+b", "c d"}}},
        {"second question mark belongs to the query", "/?a=1?b=2", {{"a", "1?b=2"}}},
        {"empty key", "/?=v", {{"", "v"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_callback_query(c.target), c.expected) << c.name;
    }
}

// The title and message are placed verbatim inside a fixed dark-themed page declared as UTF-8.
TEST(AuthPageBody, HasTheExactBytes) {
    EXPECT_EQ(auth_page_body("Listo", "Ya podés volver."),
              "<!doctype html><html><head><meta charset=utf-8><title>Listo</title></head>"
              "<body style=\"font-family:sans-serif;background:#14181f;color:#e6e9ef;display:flex;"
              "align-items:center;justify-content:center;height:100vh;margin:0\"><p>Ya podés volver.</p>"
              "</body></html>");
}

}  // namespace
}  // namespace varlune::google_auth
