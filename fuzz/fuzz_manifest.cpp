// libFuzzer target: the update manifest reader and the platform choice, fed
// with whatever the update server might send.
#include "updater/manifest.hpp"
#include "updater/semver.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto manifest = varlune::updater::read_manifest(input, error);
    if (manifest) {
        if (varlune::updater::compare_semver(manifest->parsed_version, manifest->parsed_version) != 0) {
            std::abort();
        }
        const auto entry = varlune::updater::select_platform(*manifest, {"linux-x86_64-run", "linux-x86_64"}, error);
        if (entry && entry->url.empty()) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    // The version reader alone, on the raw input.
    if (const auto version = varlune::updater::parse_semver(input)) {
        if (varlune::updater::compare_semver(*version, *version) != 0) {
            std::abort();
        }
    }
    return 0;
}
