/*
 * Reads strict semantic version text into SemVer and orders two versions. parse_semver first cuts
 * off build metadata after the first '+', then the pre-release after the first '-', and finally
 * requires exactly three dotted numbers. compare_semver orders by major, minor and patch, then by
 * the pre-release list, one identifier at a time through compare_identifier.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace varlune::updater {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::optional<std::uint64_t> read_number(std::string_view s) {
    // Rejects empty text, any non-digit and leading zeros ("01"); a lone "0" passes.
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    // Values above 2^64-1, such as "18446744073709551616", make from_chars report out of range and
    // are rejected.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty pieces: "1..2" gives {"1","","2"} and "" gives {""}. The callers' is_digits and
// is_identifier then reject the empty ones.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto dot = s.find('.');
        parts.push_back(s.substr(0, dot));
        if (dot == std::string_view::npos) {
            return parts;
        }
        s = s.substr(dot + 1);
    }
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric && b_numeric) {
        // Numeric identifiers have no leading zeros, so length orders first.
        if (a.size() != b.size()) {
            return a.size() < b.size() ? -1 : 1;
        }
        // Equal-length digit strings compare in the same order byte-wise as numerically; the
        // result's sign is what matters, not its size.
        return a.compare(b);
    }
    if (a_numeric != b_numeric) {
        // A numeric identifier orders first: "2" comes before "alpha".
        return a_numeric ? -1 : 1;
    }
    // Both alphanumeric: plain byte order, so uppercase sorts before lowercase ("Beta" before
    // "alpha").
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // Splits at the first '+', so "1.0.0+a+b" leaves "a+b", which fails is_identifier.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        const auto build = split_dots(text.substr(plus + 1));
        if (!std::all_of(build.begin(), build.end(), is_identifier)) {
            return std::nullopt;
        }
        text = text.substr(0, plus);
    }
    SemVer version;
    // Only the first '-' starts the pre-release, so later hyphens stay inside identifiers:
    // "1.0.0-rc-1" gives {"rc-1"}.
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        for (const auto id : split_dots(text.substr(dash + 1))) {
            // A numeric pre-release identifier may not have a leading zero: "1.0.0-01" fails,
            // while "1.0.0-0a" passes as alphanumeric.
            if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) {
                return std::nullopt;
            }
            version.prerelease.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    const auto core = split_dots(text);
    if (core.size() != 3) {
        return std::nullopt;
    }
    const auto major = read_number(core[0]);
    const auto minor = read_number(core[1]);
    const auto patch = read_number(core[2]);
    if (!major || !minor || !patch) {
        return std::nullopt;
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) {
        return a.major < b.major ? -1 : 1;
    }
    if (a.minor != b.minor) {
        return a.minor < b.minor ? -1 : 1;
    }
    if (a.patch != b.patch) {
        return a.patch < b.patch ? -1 : 1;
    }
    // A release outranks its pre-release: "1.0.0-rc.1" orders before "1.0.0".
    if (a.prerelease.empty() || b.prerelease.empty()) {
        if (a.prerelease.empty() == b.prerelease.empty()) {
            return 0;
        }
        return a.prerelease.empty() ? 1 : -1;
    }
    const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const int c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) {
            return c;
        }
    }
    if (a.prerelease.size() == b.prerelease.size()) {
        return 0;
    }
    // All shared identifiers are equal here, so the longer list is later: "1.0.0-alpha" comes
    // before "1.0.0-alpha.1".
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace varlune::updater
