/*
 * Builds the text a release signature must carry and checks it against the offered and running
 * versions. check_signed_release reads the key, then reads the signature, then verifies the global
 * signature over the trusted comment. Only after that does it compare the comment with
 * release_comment and the versions, so the comment is never trusted before its signature holds.
 * Each step stops at its first failure and passes that step's error text on.
 */
#include "updater/release_binding.hpp"

#include "updater/minisign.hpp"
#include "updater/semver.hpp"

#include <fmt/format.h>

namespace varlune::updater {

std::string release_comment(std::string_view version, std::string_view platform) {
    return fmt::format("Varlune Logger {} {}", version, platform);
}

std::string_view running_platform() {
#if defined(_WIN32)
    return "windows-x86_64";
#else
    return "linux-x86_64";
#endif
}

std::expected<void, std::string> check_release_binding(std::string_view trusted_comment,
                                                       std::string_view manifest_version,
                                                       std::string_view running_version, std::string_view platform) {
    // The match is exact, so any difference fails: "Varlune Logger 1.4.0 linux-x86_64" does not
    // match manifest "1.4.0" with platform windows-x86_64, and neither does an extra space.
    const std::string expected = release_comment(manifest_version, platform);
    if (trusted_comment != expected) {
        return std::unexpected(
            fmt::format("the signature's trusted comment \"{}\" is not \"{}\"", trusted_comment, expected));
    }
    const auto offered = parse_semver(manifest_version);
    const auto running = parse_semver(running_version);
    // If either version fails to parse, this gives the same "not newer" message; equal versions
    // compare to 0 and fail too.
    if (!offered || !running || compare_semver(*offered, *running) <= 0) {
        return std::unexpected(
            fmt::format("the signed version {} is not newer than the running {}", manifest_version, running_version));
    }
    return {};
}

std::expected<void, std::string> check_signed_release(std::string_view public_key, std::string_view signature,
                                                      std::string_view manifest_version,
                                                      std::string_view running_version, std::string_view platform) {
    std::string error;
    const auto key = read_public_key(public_key, error);
    if (!key) {
        return std::unexpected(error);
    }
    const auto read = read_signature(signature, error);
    if (!read) {
        return std::unexpected(error);
    }
    // Checks only the global signature over the signature and its comment, which needs no data, so
    // this runs before anything is downloaded.
    if (!verify_trusted_comment(*key, *read, error)) {
        return std::unexpected(error);
    }
    return check_release_binding(read->trusted_comment, manifest_version, running_version, platform);
}

}  // namespace varlune::updater
