/*
 * Carries an update from the manifest check to a started installer. check() fetches and reads the
 * manifest and picks this build's entry. It keeps only a strictly newer version whose signature
 * binds that version and platform, and stores it as a Pending under a new rid. download() and
 * install() look the Pending up by rid and take its own mutex, so download sets `verified` and
 * `downloaded` before install can use them. m_mutex guards only the map and the counter, so
 * network and disk work runs without holding it.
 */
#include "updater/updater.hpp"

#include "build_settings.hpp"
#include "common/log.hpp"
#include "platform/folders.hpp"
#include "platform/http_fetch.hpp"
#include "platform/update_launch.hpp"
#include "updater/install_command.hpp"
#include "updater/install_kind.hpp"
#include "updater/installer_file.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/release_binding.hpp"

#include <cstdlib>

namespace varlune::updater {
namespace {

using log::TARGET_HOST;

// Each install writes its installer into a new folder of this name.
constexpr std::string_view INSTALL_FOLDER_PREFIX = "varlune-update-";

// Logs the text at error level and returns it, so every failure is both logged and returned in one
// expression.
std::string fail(std::string text) {
    VLOG_ERROR(TARGET_HOST, "Updater: {}", text);
    return text;
}

// The download folder, readable by this user only.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    // An empty path is refused before any filesystem call is made.
    if (folder.empty()) {
        return std::unexpected(std::string("no download folder is configured"));
    }
    std::error_code ec;
    // Succeeds when the folder already exists as well.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    // Permissions are replaced by default, so an existing folder also loses every group and other
    // bit and keeps owner read, write and execute.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    return {};
}

// The refusal of a download or install where the package manager updates.
constexpr const char* PACKAGE_MANAGED_TEXT = "Esta instalación se actualiza con el gestor de paquetes del sistema.";

}  // namespace

// Held through shared_ptr so that close() can drop it from the map while a download or install
// that already found it keeps it alive.
struct Updater::Pending {
    std::mutex mutex;  // one download or install of this update at a time
    std::string version;
    PlatformEntry entry;
    std::vector<std::uint8_t> verified;  // the verified download, once there
    bool downloaded = false;
};

UpdaterConfig default_config(std::vector<std::string> program_args) {
    UpdaterConfig config;
    config.manifest_url = std::string(settings::UPDATE_MANIFEST_URL);
    config.public_key = std::string(settings::UPDATE_PUBLIC_KEY);
    config.current_version = std::string(settings::APP_VERSION);
    config.platform_keys = default_platform_keys();
    config.download_folder = platform::cache_dir() / std::string(settings::APP_IDENTIFIER) / "updates";
    config.program_args = std::move(program_args);
    config.package_managed = installed_by_package_manager(platform::executable_dir());
    // The local profile's update server is localcloud over plain HTTP.
    config.https_only = !settings::IS_LOCAL_PROFILE;
    config.exit_now = [] { std::_Exit(0); };
    return config;
}

// Fills in only what the config leaves empty (starter, exit function, platform), so a test's
// replacements stay in place.
Updater::Updater(UpdaterConfig config) : m_config(std::move(config)) {
    if (!m_config.start_installer) {
        m_config.start_installer = [](const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const Environment& environment) {
            return platform::start_detached(program, args, environment);
        };
    }
    if (!m_config.exit_now) {
        m_config.exit_now = [] { std::_Exit(0); };
    }
    if (m_config.platform.empty()) {
        m_config.platform = std::string(running_platform());
    }
}

std::expected<Json, std::string> Updater::check() {
    if (m_config.manifest_url.empty()) {
        return std::unexpected(fail("no update manifest address is configured"));
    }
    // Parsed before any network access, so a malformed running version fails without a fetch.
    const auto current = parse_semver(m_config.current_version);
    if (!current) {
        return std::unexpected(fail("the running version is not a semantic version: " + m_config.current_version));
    }
    platform::FetchOptions options;
    options.https_only = m_config.https_only;
    options.headers = {"Accept: application/json"};
    // Caps the manifest body at 1 MiB (1024 × 1024 bytes).
    options.max_bytes = 1024 * 1024;
    const auto fetched = platform::http_get(m_config.manifest_url, options, {});
    if (!fetched) {
        return std::unexpected(fail("could not fetch the update manifest: " + fetched.error()));
    }
    // 204 No Content means "no update" and gives the same null as an offer that is not newer.
    if (fetched->status == 204) {
        return Json(nullptr);
    }
    if (fetched->status < 200 || fetched->status > 299) {
        return std::unexpected(fail("the update server answered with status " + std::to_string(fetched->status)));
    }
    std::string error;
    const std::string body(fetched->body.begin(), fetched->body.end());
    auto manifest = read_manifest(body, error);
    if (!manifest) {
        return std::unexpected(fail("manifest no válido: " + error));
    }
    // A manifest with no entry for platform_keys is an error, not "no update".
    auto entry = select_platform(*manifest, m_config.platform_keys, error);
    if (!entry) {
        return std::unexpected(fail(error));
    }
    // Only a strictly newer version is an update: no downgrades.
    if (compare_semver(manifest->parsed_version, *current) <= 0) {
        return Json(nullptr);
    }
    // The signature must name this very version and platform: a validly
    // signed older package is not offered under a newer version.
    if (auto bound = check_signed_release(m_config.public_key, entry->signature, manifest->version,
                                          m_config.current_version, m_config.platform);
        !bound) {
        return std::unexpected(fail("the update to " + manifest->version + " is refused: " + bound.error()));
    }
    // A handle is made only after the binding holds, so every rid in m_pending names a release
    // whose signed comment matched.
    auto pending = std::make_shared<Pending>();
    pending->version = manifest->version;
    pending->entry = std::move(*entry);
    std::int64_t rid = 0;
    {
        std::lock_guard lock(m_mutex);
        // Handles start at 1 and only grow, so none is reused within one Updater, even after
        // close.
        rid = m_next_rid++;
        m_pending.emplace(rid, pending);
    }
    VLOG_INFO(TARGET_HOST, "Updater: version {} is available (running {})", manifest->version,
              m_config.current_version);
    Json found = Json::object();
    found["rid"] = rid;
    found["currentVersion"] = m_config.current_version;
    found["version"] = manifest->version;
    found["date"] = manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr);
    found["body"] = manifest->notes ? Json(*manifest->notes) : Json(nullptr);
    found["rawJson"] = manifest->raw;
    // Lets the caller show the new version even though download and install refuse it here.
    found["packageManaged"] = m_config.package_managed;
    return found;
}

std::shared_ptr<Updater::Pending> Updater::find(std::int64_t rid) {
    std::lock_guard lock(m_mutex);
    const auto it = m_pending.find(rid);
    return it == m_pending.end() ? nullptr : it->second;
}

std::expected<void, std::string> Updater::download(std::int64_t rid, const ProgressCallback& progress) {
    if (m_config.package_managed) {
        return std::unexpected(fail(PACKAGE_MANAGED_TEXT));
    }
    // find copies the shared_ptr under m_mutex and then releases it. The Pending's own lock that
    // follows serialises calls on the same rid, while other rids proceed.
    const auto pending = find(rid);
    if (!pending) {
        return std::unexpected(std::string("unknown update handle"));
    }
    std::lock_guard lock(pending->mutex);
    // Cleared first: if this attempt fails, install sees no download instead of the bytes of an
    // earlier attempt.
    pending->downloaded = false;
    pending->verified.clear();

    platform::FetchOptions options;
    options.https_only = m_config.https_only;
    options.max_bytes = m_config.max_download_bytes;
    platform::FetchCallbacks callbacks;
    // The callbacks hold progress by reference; they run inside http_get on this thread while
    // progress is still alive.
    callbacks.started = [&progress](std::optional<std::uint64_t> length) {
        Json data = Json::object();
        if (length) {
            data["contentLength"] = *length;
        }
        if (progress) {
            progress(Json{{"event", "Started"}, {"data", data}});
        }
    };
    callbacks.piece = [&progress](std::span<const std::uint8_t> piece) {
        if (progress) {
            progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", piece.size()}}}});
        }
    };
    auto fetched = platform::http_get(pending->entry.url, options, callbacks);
    if (!fetched) {
        return std::unexpected(fail("the update download failed: " + fetched.error()));
    }
    if (fetched->status < 200 || fetched->status > 299) {
        return std::unexpected(fail("the update download answered with status " + std::to_string(fetched->status)));
    }
    // Sent once the transfer ends with a 2xx status, before any signature check, so "Finished"
    // does not mean the bytes verified.
    if (progress) {
        progress(Json{{"event", "Finished"}});
    }
    std::string error;
    // Checks the Ed25519 signature over the downloaded bytes as well as the trusted comment.
    if (!verify_download(m_config.public_key, pending->entry.signature, fetched->body, error)) {
        return std::unexpected(fail("the update's signature did not verify: " + error));
    }
    // Repeats the binding check from check() on the same inputs, so the download does not rest on
    // an earlier result.
    if (auto bound = check_signed_release(m_config.public_key, pending->entry.signature, pending->version,
                                          m_config.current_version, m_config.platform);
        !bound) {
        return std::unexpected(fail("the update to " + pending->version + " is refused: " + bound.error()));
    }
    VLOG_INFO(TARGET_HOST, "Updater: version {} downloaded and its signature verified", pending->version);
    // Bytes are kept only after both checks pass; a failing download never reaches the Pending.
    pending->verified = std::move(fetched->body);
    pending->downloaded = true;
    return {};
}

std::expected<void, std::string> Updater::install(std::int64_t rid) {
    if (m_config.package_managed) {
        return std::unexpected(fail(PACKAGE_MANAGED_TEXT));
    }
    const auto pending = find(rid);
    if (!pending) {
        return std::unexpected(std::string("unknown update handle"));
    }
    std::lock_guard lock(pending->mutex);
    if (!pending->downloaded) {
        return std::unexpected(std::string("the update has not been downloaded"));
    }
    // The installer comes only from the verified bytes and is held to the same size limit.
    auto installer = installer_from_download(pending->verified, m_config.max_download_bytes);
    if (!installer) {
        return std::unexpected(fail("the update holds no installer: " + installer.error()));
    }
    const auto kind = detect_installer_kind(*installer);
    if (!kind) {
        return std::unexpected(fail(kind.error()));
    }
    // The parent folder is made private first; create_private_folder then makes a new folder
    // inside it whose name starts with INSTALL_FOLDER_PREFIX, which remove_leftovers matches.
    if (auto made = make_private_folder(m_config.download_folder); !made) {
        return std::unexpected(fail("could not create the download folder: " + made.error()));
    }
    const auto folder = platform::create_private_folder(m_config.download_folder, std::string(INSTALL_FOLDER_PREFIX));
    if (!folder) {
        return std::unexpected(fail("could not create the installer's folder: " + folder.error()));
    }
    const auto path = *folder / installer_file_name(*kind);
    // Mode 0700 leaves the installer readable, writable and executable by the owner only.
    if (auto written = platform::write_new_file(path, installer->data(), installer->size(), 0700); !written) {
        return std::unexpected(fail("could not write the installer: " + written.error()));
    }
    const InstallCommand command = install_command(*kind, path, m_config.program_args);
    // The installer's TMPDIR is its own folder, which the restarted program
    // removes at its start: the program's own TMPDIR goes along, for the
    // installer to give back to the program it starts again.
    const char* own_tmpdir = std::getenv("TMPDIR");
    // When TMPDIR is unset, the second variable is set to an empty string.
    const Environment environment = {{"TMPDIR", folder->string()},
                                     {std::string(TMPDIR_BEFORE_VARIABLE), own_tmpdir != nullptr ? own_tmpdir : ""}};
    if (auto started = m_config.start_installer(command.program, command.args, environment); !started) {
        return std::unexpected(fail("could not start the installer: " + started.error()));
    }
    VLOG_INFO(TARGET_HOST, "Updater: installer of version {} started; the program ends now", pending->version);
    // With the default exit_now this never returns; the return below is reached only with a
    // replacement that returns.
    m_config.exit_now();
    return {};
}

std::expected<void, std::string> Updater::download_and_install(std::int64_t rid, const ProgressCallback& progress) {
    // install runs only after a successful download and takes the Pending's lock again, so another
    // call on the same rid may run between the two steps.
    if (auto downloaded = download(rid, progress); !downloaded) {
        return downloaded;
    }
    return install(rid);
}

void Updater::remove_leftovers() {
    std::error_code ec;
    std::size_t removed = 0;
    // Any error ends the loop. A missing download folder sets ec in the constructor, so nothing is
    // removed and nothing is logged.
    for (std::filesystem::directory_iterator it(m_config.download_folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        // Entries without the prefix are left alone.
        if (!it->path().filename().string().starts_with(INSTALL_FOLDER_PREFIX)) {
            continue;
        }
        std::error_code remove_ec;
        std::filesystem::remove_all(it->path(), remove_ec);
        if (remove_ec) {
            VLOG_WARN(TARGET_HOST, "Updater: could not remove {}: {}", it->path().string(), remove_ec.message());
        } else {
            ++removed;
        }
    }
    if (removed > 0) {
        VLOG_INFO(TARGET_HOST, "Updater: removed {} folder(s) left by an earlier install", removed);
    }
}

void Updater::close(std::int64_t rid) {
    std::lock_guard lock(m_mutex);
    // Erasing only drops the map's reference; a running download or install keeps its Pending
    // until it returns. An unknown rid erases nothing.
    m_pending.erase(rid);
}

}  // namespace varlune::updater
