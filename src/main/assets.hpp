// The page's asset table: the built page's files, Brotli-compressed at build
// time and decompressed per request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varlune {

struct AssetEntry {
    std::string_view path;  // absolute, e.g. "/index.html", "/assets/index-abc.js"
    std::span<const std::uint8_t> brotli;
};

struct ServedAsset {
    std::string path;  // the entry that answered, after the fallback chain
    std::string bytes;
    std::string content_type;
};

class AssetTable {
public:
    explicit AssetTable(std::span<const AssetEntry> entries) : m_entries(entries) {}

    // Looks up a request path (leading "/" optional, empty = "index.html")
    // through the fallback chain: P, P + ".html", P + "/index.html",
    // "index.html". Empty only when the table has no index.html or the data
    // cannot be decompressed.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

private:
    const AssetEntry* find(std::string_view absolute_path) const;
    std::span<const AssetEntry> m_entries;
};

// Content type from the extension, then from the first bytes.
std::string content_type_for(std::string_view path, std::string_view bytes);
// Brotli (RFC 7932) decoding; empty on corrupt input.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data);

// The table compiled into the executable (generated at build time).
std::span<const AssetEntry> embedded_assets();

}  // namespace varlune
