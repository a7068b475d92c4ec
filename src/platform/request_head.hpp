// Where an HTTP request head ends, for the loopback servers of every OS.
// Internal to src/platform/.
#pragma once

#include <cstddef>
#include <string_view>

namespace varlune::platform {

// The length of the head at the start of `bytes` up to and including the
// empty line that ends it (CR LF or a bare LF), or npos while it is not whole.
inline std::size_t request_head_end(std::string_view bytes) {
    const std::size_t crlf = bytes.find("\r\n\r\n");
    const std::size_t lf = bytes.find("\n\n");
    if (crlf == std::string_view::npos) {
        return lf == std::string_view::npos ? std::string_view::npos : lf + 2;
    }
    return lf == std::string_view::npos || crlf + 4 <= lf + 2 ? crlf + 4 : lf + 2;
}

}  // namespace varlune::platform
