// The host's one JSON type: nlohmann's, keeping members in the order they
// were written (the page and the log read them in that order).
#pragma once

#include <nlohmann/json.hpp>

namespace varlune {

using Json = nlohmann::ordered_json;

}  // namespace varlune
