// libFuzzer target: the minisign public-key and signature readers, and the
// verification of the input as its own data against a fixed key. A manifest
// from the network carries the signature text.
#include "updater/minisign.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {
// The repository's local test key (public half only).
constexpr std::string_view KEY = "RWTO+OGzV279aXHqf5UYdvzfiYpt9lN4j9KiumrP9kMradKff6sTkaZA";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    (void)varlune::updater::read_public_key(input, error);
    error.clear();
    const auto signature = varlune::updater::read_signature(input, error);
    if (!signature && error.empty()) {
        std::abort();  // every refusal names its reason
    }
    error.clear();
    // No input can be a valid signature of itself by a key it does not hold.
    if (varlune::updater::verify_download(KEY, input, {data, size}, error)) {
        std::abort();
    }
    return 0;
}
