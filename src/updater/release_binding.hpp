// What a release's signature says about the release: its trusted comment is
// "Varlune Logger {version} {platform}" (the packaging signs it so). The
// updater requires exactly the offered version, newer than the running one,
// for the running platform, so that a validly signed older package, or one
// of another platform, cannot be offered under a newer manifest version.
// Pure apart from libsodium; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace varlune::updater {

// "Varlune Logger {version} {platform}"
std::string release_comment(std::string_view version, std::string_view platform);

// The platform of this build as release comments name it: "linux-x86_64"
// (its manifest key is "linux-x86_64-run"), "windows-x86_64" on Windows.
std::string_view running_platform();

// Fails with the reason unless `trusted_comment` is exactly
// release_comment(manifest_version, platform) and manifest_version is a
// semantic version newer than running_version.
std::expected<void, std::string> check_release_binding(std::string_view trusted_comment,
                                                       std::string_view manifest_version,
                                                       std::string_view running_version, std::string_view platform);

// The check of a manifest entry's signature before anything is downloaded:
// it decodes, comes from `public_key`, its trusted comment is intact and
// binds the release as above.
std::expected<void, std::string> check_signed_release(std::string_view public_key, std::string_view signature,
                                                      std::string_view manifest_version,
                                                      std::string_view running_version, std::string_view platform);

}  // namespace varlune::updater
