// Semantic versions (SemVer 2.0.0): reading "MAJOR.MINOR.PATCH[-PRE][+BUILD]"
// and ordering them. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Dot-separated pre-release identifiers; empty for a release.
    std::vector<std::string> prerelease;
};

// Strict SemVer 2.0.0 syntax: no leading zeros in numbers, no "v" prefix.
// Build metadata is accepted and ignored (it does not take part in order).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a orders before, equal to or after b.
// A pre-release orders before its release; identifiers compare numerically
// when both are numeric, numeric ones before alphanumeric ones, and a
// shorter list of equal leading identifiers first.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace varlune::updater
