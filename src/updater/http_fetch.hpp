// One HTTP(S) GET with libcurl, delivering the body piece by piece. Any
// thread; each call is independent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varlune::updater {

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
// failure text.
std::expected<FetchResult, std::string> http_get(const std::string& url, const FetchOptions& options,
                                                 const FetchCallbacks& callbacks);

}  // namespace varlune::updater
