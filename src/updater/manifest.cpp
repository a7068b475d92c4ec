/*
 * Parses the update manifest, checking its shape without resolving any platform, and keeps the
 * whole JSON object in raw. select_platform later searches raw's platforms object in the caller's
 * key order and falls back to top-level url and signature. default_platform_keys supplies this
 * build's key order. Every failure returns nullopt and leaves its reason in the caller's error
 * text.
 */
#include "updater/manifest.hpp"

#include "common/json.hpp"

namespace varlune::updater {
namespace {

std::optional<PlatformEntry> entry_from(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto url = object.find("url");
    const auto signature = object.find("signature");
    // An entry needs a non-empty url text and a signature text; the signature may be empty here,
    // and its content is checked only when it is verified.
    if (url == object.end() || signature == object.end() || !url->is_string() || !signature->is_string() ||
        url->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return PlatformEntry{url->get<std::string>(), signature->get<std::string>()};
}

bool optional_text(const Json& object, const char* name, std::optional<std::string>& out, std::string& error) {
    const auto it = object.find(name);
    // Absent and null both mean "not given" and leave out untouched; any other non-text value is
    // an error.
    if (it == object.end() || it->is_null()) {
        return true;
    }
    if (!it->is_string()) {
        error = std::string("manifest member ") + name + " is not text";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<Manifest> read_manifest(std::string_view body, std::string& error) {
    bool too_deep = false;
    Json json = parse_bounded(body, MAX_MANIFEST_DEPTH, too_deep);
    // Depth is checked before the discarded state, so input that is too deep is reported as too
    // deep rather than as not JSON.
    if (too_deep) {
        error = "nested deeper than " + std::to_string(MAX_MANIFEST_DEPTH) + " levels";
        return std::nullopt;
    }
    if (json.is_discarded()) {
        error = "manifest is not JSON";
        return std::nullopt;
    }
    if (!json.is_object()) {
        error = "manifest is not a JSON object";
        return std::nullopt;
    }
    const auto version = json.find("version");
    if (version == json.end() || !version->is_string()) {
        error = "manifest has no version text";
        return std::nullopt;
    }
    Manifest manifest;
    manifest.version = version->get<std::string>();
    auto parsed = parse_semver(manifest.version);
    if (!parsed) {
        error = "manifest version is not a semantic version: " + manifest.version;
        return std::nullopt;
    }
    manifest.parsed_version = std::move(*parsed);
    // notes is read before pub_date, so when both are bad the error names notes.
    if (!optional_text(json, "notes", manifest.notes, error) ||
        !optional_text(json, "pub_date", manifest.pub_date, error)) {
        return std::nullopt;
    }
    const auto platforms = json.find("platforms");
    // A null platforms counts as absent, matching how optional_text treats null members.
    const bool has_platforms = platforms != json.end() && !platforms->is_null();
    if (has_platforms && !platforms->is_object()) {
        error = "manifest platforms is not an object";
        return std::nullopt;
    }
    // Individual platform entries are not checked here; select_platform reports a bad one when it
    // is chosen.
    if (!has_platforms && !entry_from(json)) {
        error = "manifest has neither platforms nor url and signature";
        return std::nullopt;
    }
    // raw keeps the original member order, since it is an ordered_json.
    manifest.raw = std::move(json);
    return manifest;
}

std::optional<PlatformEntry> select_platform(const Manifest& manifest, const std::vector<std::string>& keys,
                                             std::string& error) {
    const auto platforms = manifest.raw.find("platforms");
    if (platforms != manifest.raw.end() && platforms->is_object()) {
        for (const auto& key : keys) {
            const auto entry = platforms->find(key);
            if (entry == platforms->end()) {
                continue;
            }
            // The first listed key that is present decides: a malformed entry there is an error
            // and does not fall through to later keys or to the top-level entry.
            if (auto found = entry_from(*entry)) {
                return found;
            }
            error = "manifest entry " + key + " lacks url or signature";
            return std::nullopt;
        }
    }
    // Used when there is no platforms object or none of the keys is present in it.
    if (auto top = entry_from(manifest.raw)) {
        return top;
    }
    std::string wanted;
    for (const auto& key : keys) {
        // Joins the keys with commas for the message: keys {"a", "b"} give "(a, b)", and no keys
        // give "()".
        wanted += (wanted.empty() ? "" : ", ") + key;
    }
    error = "manifest has no entry for this platform (" + wanted + ")";
    return std::nullopt;
}

std::vector<std::string> default_platform_keys() {
#if defined(_WIN32)
    // The installer kind the program was installed with comes first; the
    // Windows build records it at install time.
    return {"windows-x86_64-nsis", "windows-x86_64"};
#else
    // The installer-specific key comes first, then the generic one.
    return {"linux-x86_64-run", "linux-x86_64"};
#endif
}

}  // namespace varlune::updater
