// Asset lookup through the fallback chain, Brotli decoding and content types.
#include "main/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

using namespace varlune;

namespace {

// Compresses text with Brotli at quality 5. The buffer is sized to the encoder's worst case plus
// slack, then cut to the size the encoder reports.
std::vector<std::uint8_t> pack(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

// Compressed bodies shared by the table entries below.
const auto INDEX = pack("<!doctype html><title>Varlune Logger</title>");
const auto SCRIPT = pack("console.log(1)");
const auto ABOUT = pack("<!doctype html>acerca");
const auto DOCS = pack("<!doctype html>docs");
const AssetEntry ENTRIES[] = {
    {"/index.html", INDEX},
    {"/assets/index-abc123.js", SCRIPT},
    {"/about.html", ABOUT},
    {"/docs/index.html", DOCS},
};

}  // namespace

// The rows trace the fallbacks. '/' and '' give the index, and a missing leading slash is
// tolerated. '/about' finds about.html and '/docs' finds docs/index.html. A query string is
// ignored, and any unknown path gets /index.html.
TEST(AssetTableTest, FallbackChain) {
    const AssetTable table(ENTRIES);
    struct Row {
        std::string request;
        std::string served;
    };
    const Row rows[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc123.js", "/assets/index-abc123.js"},
        {"assets/index-abc123.js", "/assets/index-abc123.js"},
        {"/about", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/no/such/thing.png", "/index.html"},
        {"/assets/index-abc123.js?v=2", "/assets/index-abc123.js"},
    };
    for (const auto& row : rows) {
        auto served = table.serve(row.request);
        ASSERT_TRUE(served.has_value()) << row.request;
        EXPECT_EQ(served->path, row.served) << row.request;
    }
    // bytes holds the decompressed text, not the Brotli data.
    EXPECT_EQ(table.serve("/")->bytes, "<!doctype html><title>Varlune Logger</title>");
    EXPECT_EQ(table.serve("/assets/index-abc123.js")->content_type, "text/javascript");
}

// A known extension decides the type. For other paths the leading bytes are checked for a PNG
// signature or an HTML doctype, and anything else is served as application/octet-stream.
TEST(AssetTableTest, ContentTypes) {
    EXPECT_EQ(content_type_for("/index.html", ""), "text/html");
    EXPECT_EQ(content_type_for("/assets/style-1.css", ""), "text/css");
    EXPECT_EQ(content_type_for("/assets/logo-1.svg", ""), "image/svg+xml");
    EXPECT_EQ(content_type_for("/assets/logo-1.png", ""), "image/png");
    EXPECT_EQ(content_type_for("/blob", "\x89PNG\r\n"), "image/png");
    EXPECT_EQ(content_type_for("/blob", "<!doctype html>"), "text/html");
    EXPECT_EQ(content_type_for("/blob", "??"), "application/octet-stream");
}

// Bytes that do not decode as Brotli make serve return nothing, even for the index that every
// other path falls back to.
TEST(AssetTableTest, CorruptDataIsNotServed) {
    const std::uint8_t junk[] = {1, 2, 3, 4, 5};
    const AssetEntry broken[] = {{"/index.html", junk}};
    EXPECT_FALSE(AssetTable(broken).serve("/").has_value());
    EXPECT_FALSE(brotli_decompress(junk).has_value());
}

// Only kinds are counted, not exact names: all four files must be an index, script, stylesheet or
// image, with exactly one index.
TEST(AssetTableTest, TheEmbeddedPageHasItsFourFiles) {
    // Linked from the generated table of the built page.
    const auto entries = embedded_assets();
    ASSERT_EQ(entries.size(), 4u);
    int scripts = 0, styles = 0, images = 0, index = 0;
    for (const auto& e : entries) {
        index += e.path == "/index.html";
        scripts += e.path.starts_with("/assets/") && e.path.ends_with(".js");
        styles += e.path.starts_with("/assets/") && e.path.ends_with(".css");
        images += e.path.starts_with("/assets/") && (e.path.ends_with(".svg") || e.path.ends_with(".png"));
    }
    EXPECT_EQ(index + scripts + styles + images, 4);
    EXPECT_EQ(index, 1);
}
