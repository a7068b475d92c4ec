#include "main/source_map.hpp"

#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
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

}  // namespace

std::expected<SourceMap, std::string> SourceMap::parse(std::string_view json) {
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("version", 0) != 3 || !doc.contains("mappings") ||
        !doc["mappings"].is_string() || !doc.contains("sources") || !doc["sources"].is_array()) {
        return std::unexpected(std::string("mapa de fuentes inválido"));
    }
    SourceMap map;
    map.m_file = doc.value("file", std::string());
    for (const auto& s : doc["sources"]) {
        map.m_sources.push_back(clean_source(s.is_string() ? s.get<std::string>() : std::string()));
    }
    const std::string& mappings = doc["mappings"].get_ref<const std::string&>();
    std::uint32_t line = 0;
    std::int64_t column = 0, source = 0, source_line = 0, source_column = 0, name = 0;
    std::size_t pos = 0;
    while (pos < mappings.size()) {
        const char c = mappings[pos];
        if (c == ';') {
            ++line;
            column = 0;
            ++pos;
            continue;
        }
        if (c == ',') {
            ++pos;
            continue;
        }
        std::int64_t fields[5] = {};
        int count = 0;
        while (pos < mappings.size() && mappings[pos] != ',' && mappings[pos] != ';') {
            if (count == 5 || !read_vlq(mappings, pos, fields[count])) {
                return std::unexpected(std::string("mapa de fuentes inválido: segmento ilegible"));
            }
            ++count;
        }
        column += fields[0];
        if (count >= 4) {
            source += fields[1];
            source_line += fields[2];
            source_column += fields[3];
            if (count == 5) {
                name += fields[4];
            }
            if (column >= 0 && source >= 0 && source_line >= 0 && source_column >= 0 &&
                static_cast<std::size_t>(source) < map.m_sources.size()) {
                map.m_segments.push_back({line, static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(source),
                                          static_cast<std::uint32_t>(source_line),
                                          static_cast<std::uint32_t>(source_column)});
            }
        }
    }
    std::stable_sort(map.m_segments.begin(), map.m_segments.end(), [](const Segment& a, const Segment& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return map;
}

std::expected<SourceMap, std::string> SourceMap::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::unexpected("no se pudo leer " + platform::path_text(file));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::optional<SourcePlace> SourceMap::lookup(std::uint32_t line, std::uint32_t column) const {
    if (line == 0 || column == 0) {
        return std::nullopt;
    }
    const std::uint32_t l = line - 1;
    const std::uint32_t c = column - 1;
    // The last segment at or before the place, on the same line.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), std::pair{l, c},
                               [](const std::pair<std::uint32_t, std::uint32_t>& p, const Segment& s) {
                                   return p.first != s.line ? p.first < s.line : p.second < s.column;
                               });
    if (it == m_segments.begin()) {
        return std::nullopt;
    }
    --it;
    if (it->line != l) {
        return std::nullopt;
    }
    return SourcePlace{m_sources[it->source], it->source_line + 1, it->source_column + 1};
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
