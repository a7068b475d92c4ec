// The update manifest ("latest.json"): reading it and picking the entry of
// this platform. Pure; any thread.
#pragma once

#include "updater/semver.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::updater {

struct PlatformEntry {
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

struct Manifest {
    std::string version;
    SemVer parsed_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    nlohmann::ordered_json raw;  // the whole object, as the page receives it
};

// How deeply a manifest's values may nest; "latest.json" needs four levels.
inline constexpr int MAX_MANIFEST_DEPTH = 32;

// A manifest is a JSON object with a semantic `version` text, optional
// `notes` and `pub_date` texts, and either a `platforms` object or
// top-level `url` and `signature`, nested no deeper than MAX_MANIFEST_DEPTH.
// On failure gives nullopt and sets `error`.
std::optional<Manifest> read_manifest(std::string_view body, std::string& error);

// The first of `keys` present under `platforms` (each entry needs text `url`
// and `signature`); otherwise the top-level `url` and `signature`, which
// apply to any platform. On failure gives nullopt and sets `error`.
std::optional<PlatformEntry> select_platform(const Manifest& manifest, const std::vector<std::string>& keys,
                                             std::string& error);

// The keys this build looks up, most specific first.
std::vector<std::string> default_platform_keys();

}  // namespace varlune::updater
