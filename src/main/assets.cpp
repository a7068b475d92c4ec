/*
 * Serves the page's built files from a table of Brotli-compressed entries. serve normalises the
 * request path, tries each fallback name through a linear find, decompresses the first entry that
 * matches and labels it with content_type_for. Nothing is cached, so every request decompresses
 * its entry again.
 */
#include "main/assets.hpp"

#include "common/log.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace varlune {

const AssetEntry* AssetTable::find(std::string_view absolute_path) const {
    for (const auto& entry : m_entries) {
        if (entry.path == absolute_path) {
            return &entry;
        }
    }
    return nullptr;
}

std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
    std::string p(request_path);
    // A query string or fragment is cut off and leading slashes are stripped, so "/docs?x=1"
    // becomes "docs", which is then tried as /docs, /docs.html, /docs/index.html and finally
    // /index.html.
    if (const auto q = p.find_first_of("?#"); q != std::string::npos) {
        p.resize(q);
    }
    while (!p.empty() && p.front() == '/') {
        p.erase(0, 1);
    }
    if (p.empty()) {
        p = "index.html";
    }
    const std::array<std::string, 4> candidates = {p, p + ".html", p + "/index.html", "index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) {
            VLOG_DEBUG(log::TARGET_HOST, "asset {} no encontrado, probando {}", p, candidates[i]);
        }
        const std::string absolute = "/" + candidates[i];
        if (const AssetEntry* entry = find(absolute)) {
            auto bytes = brotli_decompress(entry->brotli);
            // A matching entry that fails to decompress ends the search with no result; the
            // remaining fallbacks are not tried.
            if (!bytes) {
                return std::nullopt;
            }
            auto type = content_type_for(absolute, *bytes);
            return ServedAsset{absolute, std::move(*bytes), std::move(type)};
        }
    }
    return std::nullopt;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr std::array<Row, 14> rows = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/vnd.microsoft.icon"},
        {".json", "application/json"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain"},
        {".wasm", "application/wasm"},
    }};
    for (const auto& row : rows) {
        // Extensions match as case-sensitive suffixes in table order, so "logo.PNG" finds no row
        // and falls through to the byte signatures below.
        if (path.size() >= row.ext.size() && path.substr(path.size() - row.ext.size()) == row.ext) {
            return std::string(row.type);
        }
    }
    // Unknown extension: sniff the common signatures.
    if (bytes.starts_with("\x89PNG")) {
        return "image/png";
    }
    if (bytes.starts_with("<!doctype html") || bytes.starts_with("<!DOCTYPE html") || bytes.starts_with("<html")) {
        return "text/html";
    }
    if (bytes.starts_with("<svg") || bytes.starts_with("<?xml")) {
        return "image/svg+xml";
    }
    return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    std::size_t available_in = data.size();
    const std::uint8_t* next_in = data.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Decoding runs in 64 KiB passes for as long as the decoder asks for more output space, and
    // each pass appends only the bytes it produced. Truncated or empty input ends with a result
    // other than success, and the decoder state is destroyed before that result is checked.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) {
        return std::nullopt;
    }
    return out;
}

}  // namespace varlune
