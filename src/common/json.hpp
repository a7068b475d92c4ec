// The host's one JSON type: nlohmann's, keeping members in the order they
// were written (the page and the log read them in that order).
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace varlune {

using Json = nlohmann::ordered_json;

// Reads JSON text that comes from outside the host (the page's calls, a
// downloaded manifest). The parser keeps no stack of its own, but copying a
// value recurses once per level of nesting, so a value nested deeper than
// `max_depth` is dropped while it is read (`too_deep` is set) instead of
// exhausting a thread's stack later. Text that is not JSON, or too deep,
// gives a discarded value.
inline Json parse_bounded(std::string_view text, int max_depth, bool& too_deep) {
    too_deep = false;
    const auto depth_check = [&too_deep, max_depth](int depth, Json::parse_event_t, Json&) {
        if (depth > max_depth) {
            too_deep = true;
            return false;
        }
        return true;
    };
    Json parsed = Json::parse(text, depth_check, false);
    if (too_deep) {
        return Json(Json::value_t::discarded);
    }
    return parsed;
}

}  // namespace varlune
