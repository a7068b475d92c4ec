#include "main/source_map.hpp"

#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <fstream>
#include <sstream>

namespace varlune {
namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// One base64 VLQ number starting at `pos`; false when malformed.
bool read_vlq(std::string_view text, std::size_t& pos, std::int64_t& value) {
    std::int64_t result = 0;
    int shift = 0;
    for (;;) {
        if (pos >= text.size() || shift > 60) {
            return false;
        }
        const int digit = base64_value(text[pos++]);
        if (digit < 0) {
            return false;
        }
        result |= static_cast<std::int64_t>(digit & 31) << shift;
        shift += 5;
        if ((digit & 32) == 0) {
            break;
        }
    }
    value = (result & 1) != 0 ? -(result >> 1) : (result >> 1);
    return true;
}

// "../../../page/ui/x.ts" → "page/ui/x.ts": the map's sources are relative
// to the build folder, which means nothing on another machine.
std::string clean_source(std::string source) {
    while (source.starts_with("../") || source.starts_with("./")) {
        source.erase(0, source.find('/') + 1);
    }
    return source;
}

// The running fields of the mappings: the column restarts on each bundle
// line, the source fields carry on across lines.
struct Fields {
    std::int64_t column = 0;
    std::int64_t source = 0;
    std::int64_t source_line = 0;
    std::int64_t source_column = 0;
};

// Decodes the segments of one bundle line from `pos` up to its ';' (or the
// end), updating `fields` and calling `on_segment` for each segment that
// names a source place; leaves `pos` on the ';'. False when a segment is
// malformed.
template <typename OnSegment>
bool decode_line(std::string_view mappings, std::size_t& pos, Fields& fields, OnSegment on_segment) {
    fields.column = 0;
    while (pos < mappings.size() && mappings[pos] != ';') {
        if (mappings[pos] == ',') {
            ++pos;
            continue;
        }
        std::int64_t read[5] = {};
        int count = 0;
        while (pos < mappings.size() && mappings[pos] != ',' && mappings[pos] != ';') {
            if (count == 5 || !read_vlq(mappings, pos, read[count])) {
                return false;
            }
            ++count;
        }
        fields.column += read[0];
        if (count >= 4) {
            fields.source += read[1];
            fields.source_line += read[2];
            fields.source_column += read[3];
            // A fifth field (a name) is read and not used.
            on_segment(fields);
        }
    }
    return true;
}

}  // namespace

std::expected<SourceMap, std::string> SourceMap::parse(std::string_view json) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("version", 0) != 3 || !doc.contains("mappings") ||
        !doc["mappings"].is_string() || !doc.contains("sources") || !doc["sources"].is_array()) {
        return std::unexpected(std::string("mapa de fuentes inválido"));
    }
    SourceMap map;
    map.m_file = doc.value("file", std::string());
    for (const auto& s : doc["sources"]) {
        map.m_sources.push_back(clean_source(s.is_string() ? s.get<std::string>() : std::string()));
    }
    map.m_mappings = std::move(doc["mappings"].get_ref<std::string&>());
    // Checks every segment once and notes where each bundle line starts.
    Fields fields;
    std::size_t pos = 0;
    for (;;) {
        map.m_lines.push_back({pos, fields.source, fields.source_line, fields.source_column});
        if (!decode_line(map.m_mappings, pos, fields, [](const Fields&) {})) {
            return std::unexpected(std::string("mapa de fuentes inválido: segmento ilegible"));
        }
        if (pos >= map.m_mappings.size()) {
            break;
        }
        ++pos;  // the ';'
    }
    map.m_lines.shrink_to_fit();
    return map;
}

std::expected<SourceMap, std::string> SourceMap::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected("no se pudo leer " + platform::path_text(file));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.view());
}

std::optional<SourcePlace> SourceMap::lookup(std::uint32_t line, std::uint32_t column) const {
    if (line == 0 || column == 0 || line > m_lines.size()) {
        return std::nullopt;
    }
    const std::int64_t wanted = static_cast<std::int64_t>(column) - 1;
    const LineStart& start = m_lines[line - 1];
    Fields fields{0, start.source, start.source_line, start.source_column};
    // The segment at or nearest before the column; of segments at the same
    // column, the last one.
    std::optional<Fields> best;
    std::size_t pos = start.offset;
    decode_line(m_mappings, pos, fields, [&](const Fields& f) {
        if (f.column < 0 || f.column > wanted || f.source < 0 || f.source_line < 0 || f.source_column < 0 ||
            static_cast<std::size_t>(f.source) >= m_sources.size()) {
            return;
        }
        if (!best || f.column >= best->column) {
            best = f;
        }
    });
    if (!best) {
        return std::nullopt;
    }
    return SourcePlace{m_sources[static_cast<std::size_t>(best->source)],
                       static_cast<std::uint32_t>(best->source_line + 1),
                       static_cast<std::uint32_t>(best->source_column + 1)};
}

std::string SourceMap::map_location(std::string_view location) const {
    // "<function>@<file>:<line>:<column>", read from the end.
    const std::size_t last = location.rfind(':');
    if (last == std::string_view::npos || m_file.empty()) {
        return std::string(location);
    }
    const std::size_t middle = location.rfind(':', last - 1);
    if (middle == std::string_view::npos) {
        return std::string(location);
    }
    const std::string_view file = location.substr(0, middle);
    if (!file.ends_with("/" + m_file)) {
        return std::string(location);
    }
    std::uint32_t line = 0, column = 0;
    const auto line_text = location.substr(middle + 1, last - middle - 1);
    const auto column_text = location.substr(last + 1);
    if (std::from_chars(line_text.data(), line_text.data() + line_text.size(), line).ec != std::errc() ||
        std::from_chars(column_text.data(), column_text.data() + column_text.size(), column).ec != std::errc()) {
        return std::string(location);
    }
    const auto place = lookup(line, column);
    if (!place) {
        return std::string(location);
    }
    const std::size_t at = file.rfind('@');
    const std::string_view function = at == std::string_view::npos ? std::string_view() : file.substr(0, at + 1);
    return std::string(function) + place->source + ":" + std::to_string(place->line) + ":" +
           std::to_string(place->column);
}

}  // namespace varlune
