// Version order, manifest reading and the choice of this platform's entry.
#include "updater/manifest.hpp"
#include "updater/semver.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varlune::updater {
namespace {

int order(const char* a, const char* b) {
    const auto x = parse_semver(a);
    const auto y = parse_semver(b);
    EXPECT_TRUE(x && y) << a << " / " << b;
    if (!x || !y) {
        return 99;
    }
    const int c = compare_semver(*x, *y);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Each row is checked in both directions, so the table also proves that swapping the operands
// negates the result. For example, {"0.1.10", "0.1.9", 1} also requires order("0.1.9", "0.1.10")
// to be -1, which only a numeric comparison of the patch part gives; comparing the texts would put
// "0.1.10" first.
TEST(SemVer, OrdersAsSemanticVersioningSays) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The rows cover these rules: a prerelease is below its release, numeric identifiers are below
    // alphanumeric ones, more identifiers are above fewer, and build metadata is ignored (so "+b"
    // against "+a" is 0). A major part as large as 18446744073709551615 still parses and orders
    // above 1.0.0.
    const Case cases[] = {
        {"0.1.3", "0.1.3", 0},
        {"0.1.4", "0.1.3", 1},
        {"0.1.2", "0.1.3", -1},
        {"0.2.0", "0.1.9", 1},
        {"1.0.0", "0.99.99", 1},
        {"0.1.10", "0.1.9", 1},
        {"1.0.0-alpha", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-alpha.beta", "1.0.0-beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-beta.11", "1.0.0-rc.1", -1},
        {"1.0.0-rc.1", "1.0.0", -1},
        {"0.1.4-rc.1", "0.1.3", 1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"1.0.0-rc.1+b", "1.0.0-rc.1+a", 0},
        {"18446744073709551615.0.0", "1.0.0", 1},
    };
    // Each row costs two comparisons; the second expects the negated sign, and -0 equals 0 for the
    // equal rows.
    for (const auto& c : cases) {
        EXPECT_EQ(order(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        EXPECT_EQ(order(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(SemVer, RefusesWhatIsNotASemanticVersion) {
    // Every text must fail to parse. The rows are: missing or extra numeric parts, a "v" prefix, a
    // leading zero in a numeric part or numeric prerelease identifier, an empty identifier (a bare
    // trailing "-" or "+", or "a..b"), an underscore, a leading blank, a negative part, and a
    // 20-digit major part beyond the largest one accepted in the ordering test.
    const char* cases[] = {"",       "1",         "1.2",    "1.2.3.4",  "v1.2.3",
                           "01.2.3", "1.02.3",    "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-a_b", " 1.2.3", "1.2.-3",   "99999999999999999999.0.0"};
    for (const char* text : cases) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
}

// The keys are ordered from most to least specific. The selection test expects the first key
// present to win, whatever the order of the keys inside the manifest's "platforms" object.
const std::vector<std::string> LINUX_KEYS = {"linux-x86_64-run", "linux-x86_64"};

struct SelectCase {
    const char* name;
    std::string manifest;
    std::string url;  // empty: the selection fails
};

// Every manifest here must be read successfully; only select_platform decides the expected result.
// A top-level url and signature serve when there is no "platforms" object. Only keys of other
// platforms, an entry without a signature, or a url that is not a string make the selection fail.
TEST(Manifest, PicksTheMostSpecificEntryOfThisPlatform) {
    const SelectCase cases[] = {
        {"specific key first",
         R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"u/plain","signature":"s"},
             "linux-x86_64-run":{"url":"u/run","signature":"s"}}})",
         "u/run"},
        {"plain key when the specific one is absent",
         R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":"u/plain","signature":"s"},
             "windows-x86_64":{"url":"u/win","signature":"s"}}})",
         "u/plain"},
        {"top-level url and signature apply to any platform", R"({"version":"0.1.4","url":"u/top","signature":"s"})",
         "u/top"},
        {"other platforms only", R"({"version":"0.1.4","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         ""},
        {"entry without signature", R"({"version":"0.1.4","platforms":{"linux-x86_64-run":{"url":"u"}}})", ""},
        {"entry with a number as url", R"({"version":"0.1.4","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
         ""},
    };
    for (const auto& c : cases) {
        std::string error;
        // The same error string is reused, so a selection failure shows select_platform's message
        // and not one left from reading.
        const auto manifest = read_manifest(c.manifest, error);
        ASSERT_TRUE(manifest) << c.name << ": " << error;
        const auto entry = select_platform(*manifest, LINUX_KEYS, error);
        // An empty url means failure is expected. Both a missing entry and a non-empty error are
        // required, so a failure without a message also fails the test.
        if (c.url.empty()) {
            EXPECT_FALSE(entry) << c.name;
            EXPECT_FALSE(error.empty()) << c.name;
        } else {
            ASSERT_TRUE(entry) << c.name << ": " << error;
            EXPECT_EQ(entry->url, c.url) << c.name;
            EXPECT_EQ(entry->signature, "s") << c.name;
        }
    }
}

// The optional notes and pub_date members are kept as text, and raw holds the whole parsed object,
// including a member such as "extra" that nothing reads.
TEST(Manifest, KeepsNotesDateAndTheWholeObject) {
    std::string error;
    const auto manifest = read_manifest(
        R"({"version":"0.1.4","notes":"Arreglos","pub_date":"2026-12-01T10:00:00Z","url":"u","signature":"s","extra":[1]})",
        error);
    ASSERT_TRUE(manifest) << error;
    EXPECT_EQ(manifest->version, "0.1.4");
    EXPECT_EQ(manifest->notes, "Arreglos");
    EXPECT_EQ(manifest->pub_date, "2026-12-01T10:00:00Z");
    EXPECT_EQ(manifest->raw["extra"], nlohmann::ordered_json::array({1}));
}

// These must be refused, each with an error text: an empty body, HTML, a top-level array, no
// version, a version that is a number or not a semantic version, a version with neither a
// top-level url and signature nor platforms, platforms as an array, non-string notes, and text
// after the object.
TEST(Manifest, RefusesWhatIsNotAManifest) {
    const char* cases[] = {
        "",
        "<html>Not found</html>",
        "[]",
        R"({"platforms":{}})",
        R"({"version":4,"url":"u","signature":"s"})",
        R"({"version":"latest","url":"u","signature":"s"})",
        R"({"version":"0.1.4"})",
        R"({"version":"0.1.4","platforms":[]})",
        R"({"version":"0.1.4","notes":5,"url":"u","signature":"s"})",
        R"({"version":"0.1.4","url":"u","signature":"s"} trailing)",
    };
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(read_manifest(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(Manifest, RefusesExcessiveNestingWhileReading) {
    // nested builds `levels` copies of open, then inner, then `levels` copies of close; for
    // example nested('[', ']', 2, "{}") gives "[[{}]]".
    const auto nested = [](char open, char close, int levels, std::string inner) {
        return std::string(static_cast<std::size_t>(levels), open) + inner +
               std::string(static_cast<std::size_t>(levels), close);
    };
    // The outer object plus MAX_MANIFEST_DEPTH - 1 arrays is accepted. MAX_MANIFEST_DEPTH arrays
    // with an object inside them are refused, which fixes where the limit lies.
    const struct {
        const char* name;
        std::string body;
        bool read;
    } cases[] = {
        // A million brackets: copying or destroying such a value would overflow the stack.
        {"a million brackets as the whole body", nested('[', ']', 1'000'000, ""), false},
        {"a million brackets under extra",
         R"({"version":"0.1.4","url":"u","signature":"s","extra":)" + nested('[', ']', 1'000'000, "") + "}", false},
        {"unclosed brackets", std::string(1'000'000, '['), false},
        {"objects one level too deep",
         R"({"version":"0.1.4","url":"u","signature":"s","extra":)" + nested('[', ']', MAX_MANIFEST_DEPTH, "{}") + "}",
         false},
        {"at the limit",
         R"({"version":"0.1.4","url":"u","signature":"s","extra":)" + nested('[', ']', MAX_MANIFEST_DEPTH - 1, "") +
             "}",
         true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto manifest = read_manifest(c.body, error);
        EXPECT_EQ(manifest.has_value(), c.read) << c.name << ": " << error;
        // Only bodies that start with "{" are held to the depth message. A body that is nothing
        // but brackets may be refused for another reason, such as not being an object.
        if (!c.read && c.body.starts_with("{")) {
            EXPECT_THAT(error, ::testing::HasSubstr("nested deeper than")) << c.name;
        }
        if (manifest) {
            // The page receives the whole object: it copies and prints.
            const nlohmann::ordered_json copy = manifest->raw;
            EXPECT_FALSE(copy.dump().empty());
        }
    }
}

}  // namespace
}  // namespace varlune::updater
