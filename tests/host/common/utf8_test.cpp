// UTF-8 checking and repair: each maximal ill-formed part becomes one U+FFFD,
// well-formed text comes back unchanged.
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace varlune {
namespace {

// Each row pairs input bytes with their expected repair, and every repaired result must itself
// pass is_valid.
TEST(Utf8, LossyDecodingReplacesEachBrokenPart) {
    // Worked cases: "\xE2\x82" is a valid start cut short, so it becomes one replacement. C0 can
    // never begin a sequence, so "\xC0\xAF" is two separate broken bytes and becomes two.
    const std::pair<std::string_view, std::string_view> rows[] = {
        {"Dummy", "Dummy"},
        {"Yaesu FT-991\xC3\xA1", "Yaesu FT-991\xC3\xA1"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a\xE2\x82", "a\xEF\xBF\xBD"},  // cut short at the end
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},                                                                     // cut short before ASCII
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong: two broken bytes
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(utf8::repair(bytes), text);
        EXPECT_TRUE(utf8::is_valid(utf8::repair(bytes)));
    }
    // is_valid rejects overlong and surrogate forms outright rather than repairing them.
    EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));
    EXPECT_TRUE(utf8::is_valid("Hamlib↔radio"));
}

struct RepairCase {
    const char* name;
    std::string bytes;
    std::string repaired;
};

// A maximal invalid subpart is the longest prefix that could still begin a valid sequence. ED
// followed by A0 starts a surrogate, so ED stops at once and each of the three bytes becomes its
// own replacement. F4 followed by 90 goes past U+10FFFF, so it gives four replacements.
TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    const RepairCase cases[] = {
        {"four-byte character kept", "\xF0\x9F\x93\xBB", "\xF0\x9F\x93\xBB"},
        {"overlong two-byte form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate half", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"lone continuation byte",
         "a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"three-byte start cut by ASCII",
         "\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"cut at the end", "ok\xF0\x9F\x93", "ok\xEF\xBF\xBD"},
    };
    // The name is streamed so a failure shows which case broke.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::repair(c.bytes), c.repaired) << c.name;
    }
}

}  // namespace
}  // namespace varlune
