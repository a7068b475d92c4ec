// Page locations in the log: bundle places mapped to the page's sources.
#include "main/source_map.hpp"

#include <gtest/gtest.h>

using namespace varlune;

namespace {

// Bundle line 1: columns 0 and 10 come from a.ts 1:1 and 3:5; bundle line 2,
// column 4, from b.ts 10:1. ("AAAA,UAEI;IACT" in base64 VLQ.)
constexpr const char* MAP = R"({"version":3,"file":"index-3f2a.js",
  "sources":["../../../page/ui/a.ts","../../../node_modules/b.ts"],"names":[],
  "mappings":"AAAA,UAEI;ICOJ"})";

}  // namespace

TEST(SourceMapTest, MapsBundlePlacesOfItsOwnFileOnly) {
    auto map = SourceMap::parse(MAP);
    ASSERT_TRUE(map.has_value()) << map.error();
    EXPECT_EQ(map->file(), "index-3f2a.js");
    struct Case {
        const char* location;
        const char* expected;
    };
    const Case cases[] = {
        {"guardar@app://localhost/assets/index-3f2a.js:1:1", "guardar@page/ui/a.ts:1:1"},
        {"guardar@app://localhost/assets/index-3f2a.js:1:9", "guardar@page/ui/a.ts:1:1"},
        {"<anonymous>@app://localhost/assets/index-3f2a.js:1:11", "<anonymous>@page/ui/a.ts:3:5"},
        {"f@app://localhost/assets/index-3f2a.js:1:400", "f@page/ui/a.ts:3:5"},
        {"f@app://localhost/assets/index-3f2a.js:2:5", "f@node_modules/b.ts:10:1"},
        {"f@app://localhost/assets/index-3f2a.js:2:1",
         "f@app://localhost/assets/index-3f2a.js:2:1"},  // before any segment
        {"f@app://localhost/assets/index-3f2a.js:9:1", "f@app://localhost/assets/index-3f2a.js:9:1"},  // no such line
        {"f@app://localhost/assets/other.js:1:1", "f@app://localhost/assets/other.js:1:1"},
        {"f@app://localhost/assets/index-3f2a.js:1", "f@app://localhost/assets/index-3f2a.js:1"},
        {"f@[native code]", "f@[native code]"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map->map_location(c.location), c.expected) << c.location;
    }
}

// A generator may list a line's segments out of column order: the place is
// still the segment nearest before it. Line 1 lists column 10 (a.ts 3:5)
// before column 0 (a.ts 1:1); line 2 carries the source fields on.
TEST(SourceMapTest, SegmentsOutOfColumnOrderMapToTheNearestBefore) {
    auto map = SourceMap::parse(R"({"version":3,"file":"b.js","sources":["a.ts"],"mappings":"UAEI,VAFJ;EAAE"})");
    ASSERT_TRUE(map.has_value()) << map.error();
    struct Case {
        std::uint32_t line, column;
        std::uint32_t source_line, source_column;
    };
    for (const Case c : {Case{1, 1, 1, 1}, Case{1, 10, 1, 1}, Case{1, 11, 3, 5}, Case{1, 90, 3, 5}, Case{2, 3, 1, 3}}) {
        const auto place = map->lookup(c.line, c.column);
        ASSERT_TRUE(place.has_value()) << c.line << ":" << c.column;
        EXPECT_EQ(place->source, "a.ts");
        EXPECT_EQ(place->line, c.source_line) << c.line << ":" << c.column;
        EXPECT_EQ(place->column, c.source_column) << c.line << ":" << c.column;
    }
    EXPECT_FALSE(map->lookup(2, 2).has_value());
}

TEST(SourceMapTest, UnusableMapsAreRefused) {
    for (const char* bad :
         {"", "{}", R"({"version":2,"sources":[],"mappings":""})", R"({"version":3,"sources":["a"],"mappings":"A!"})",
          R"({"version":3,"sources":["a"],"mappings":"gggggggggggggggA"})"}) {
        EXPECT_FALSE(SourceMap::parse(bad).has_value()) << bad;
    }
}

TEST(SourceMapTest, TheBuiltPagesMapLiesBesideTheExecutableAndNamesPageSources) {
    auto map = SourceMap::load(std::string(VARLUNE_BINARY_DIR) + "/resources/page/bundle.js.map");
    ASSERT_TRUE(map.has_value()) << map.error();
    EXPECT_TRUE(map->file().starts_with("index-") && map->file().ends_with(".js")) << map->file();
    const auto place = map->lookup(1, 1);
    ASSERT_TRUE(place.has_value());
    EXPECT_TRUE(place->source.starts_with("page/") || place->source.starts_with("node_modules/")) << place->source;
}
