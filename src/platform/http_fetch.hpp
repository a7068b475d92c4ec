// One HTTP(S) GET on the calling thread, delivering the body piece by piece.
// Safe from any thread; each call is independent. Redirects are followed (at
// most 5); a connection not made within 30 s, or 60 s without a byte, fails
// the transfer. The user agent is "Varlune Logger/<version>".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varlune::platform {

struct FetchOptions {
    // Only https:// (also after redirects); otherwise http:// is admitted too.
    bool https_only = true;
    std::vector<std::string> headers;  // e.g. "Accept: application/json"
    std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

struct FetchCallbacks {
    // Once, before the first piece (also for an empty body): the size the
    // server announced, nullopt when it gave none.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Every piece of the body as it arrives.
    std::function<void(std::span<const std::uint8_t> piece)> piece;
};

struct FetchResult {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// GETs `url`, following redirects. A status outside 200..299 ends the
// transfer before its body and comes back as FetchResult::status with an
// empty body (no callbacks run for it). Error: connection or transfer
// failure text (English, for the log), also for an address or a redirect
// that https_only refuses and for a body above max_bytes.
std::expected<FetchResult, std::string> http_get(const std::string& url, const FetchOptions& options,
                                                 const FetchCallbacks& callbacks);

}  // namespace varlune::platform
