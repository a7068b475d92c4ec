// Page locations in the log, mapped back to the page's sources: the page
// reports places in its minified bundle ("fn@app://localhost/assets/
// index-3f2a.js:1:52311"); the bundle's source map, kept beside the
// executable (never served), turns them into "fn@page/ui/qsoForm.ts:120:7".
// Pure code; thread-safe once built.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlune {

struct SourcePlace {
    std::string source;        // "page/ui/qsoForm.ts"
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // 1-based
};

class SourceMap {
public:
    // Reads a source map (version 3). Error: why it cannot be used.
    static std::expected<SourceMap, std::string> parse(std::string_view json);
    static std::expected<SourceMap, std::string> load(const std::filesystem::path& file);

    // The bundle's file name the map belongs to ("index-3f2a.js").
    const std::string& file() const { return m_file; }
    // The source place of a bundle place (1-based line and column), or
    // nothing when the map has no segment there.
    std::optional<SourcePlace> lookup(std::uint32_t line, std::uint32_t column) const;
    // A location text "function@…/<file>:line:column" with the bundle's
    // place replaced by its source place; any other text comes back as is.
    std::string map_location(std::string_view location) const;

private:
    // Where each bundle line's segments start in the mappings text, with the
    // running source fields as they stand there. The segments are decoded
    // again for each lookup, one bundle line at a time: a page line in the
    // log is rare, and the decoded table of every segment would hold several
    // MiB of the host's memory for the whole run.
    struct LineStart {
        std::size_t offset;
        std::int64_t source;
        std::int64_t source_line;
        std::int64_t source_column;
    };
    std::string m_file;
    std::vector<std::string> m_sources;
    std::string m_mappings;
    std::vector<LineStart> m_lines;
};

}  // namespace varlune
