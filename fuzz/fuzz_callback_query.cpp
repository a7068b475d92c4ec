// libFuzzer target: the sign-in callback's query reader and value decoder,
// which read whatever a local program sends to the loopback port.
#include "common/utf8.hpp"
#include "google_auth/callback_query.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = varlune::google_auth::decode_query_value(input);
    // The decoder always gives valid UTF-8, which the repair leaves alone.
    if (varlune::utf8::repair(decoded) != decoded) {
        std::abort();
    }
    // Decoding never grows the text except by replacement characters (three
    // bytes for at most one input byte each).
    if (decoded.size() > 3 * size) {
        std::abort();
    }
    const auto query = varlune::google_auth::parse_callback_query(input);
    for (const auto& [key, value] : query) {
        if (key.find('&') != std::string::npos || varlune::utf8::repair(value) != value) {
            std::abort();
        }
    }
    return 0;
}
