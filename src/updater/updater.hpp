// Update delivery: the manifest check, the signed download and the start of
// the installer. A release is offered only when its signature's trusted
// comment names exactly the offered version (newer than the running one) and
// this platform. The bridge's updater operations call one Updater that main
// builds at start-up; every method blocks (network, disk) and is meant for a
// worker thread. All methods are thread-safe.
//
// An update found by check() is held behind a numeric handle (`rid`) until
// close(rid); download() keeps its verified bytes there for install().
// Nothing is written to disk or run unless the download's minisign
// signature verifies against the compiled-in public key.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varlune::updater {

// Receives {"event":"Started","data":{"contentLength"?:N}},
// {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}, in
// that order, on the calling thread.
using ProgressCallback = std::function<void(const Json& event)>;

// Environment variables set for a started installer.
using Environment = std::vector<std::pair<std::string, std::string>>;

// Where the installer finds the program's own TMPDIR (empty: none), to start
// the program again with it rather than with the installer's folder.
inline constexpr std::string_view TMPDIR_BEFORE_VARIABLE = "VARLUNE_TMPDIR_BEFORE";

// Starts the installer; error: the system's text. Replaceable for tests.
using InstallerStarter = std::function<std::expected<void, std::string>(
    const std::filesystem::path& program, const std::vector<std::string>& args, const Environment& environment)>;

struct UpdaterConfig {
    std::string manifest_url;
    std::string public_key;       // minisign key line, key file, or Base64 of the file
    std::string current_version;  // semantic version of the running program
    std::vector<std::string> platform_keys;
    // The platform release signatures must name; empty: this build's.
    std::string platform;
    // The program's own folder for downloaded installers (created, private,
    // when missing). Each install writes into a new folder inside it and
    // starts the installer with TMPDIR there, so a self-extracting installer
    // unpacks beside itself, not into a /tmp that may be mounted noexec
    // (the program's own TMPDIR goes in TMPDIR_BEFORE_VARIABLE, empty when
    // it has none, for the program started again).
    std::filesystem::path download_folder;
    std::vector<std::string> program_args;  // argv[1..] of the running program
    bool https_only = true;
    std::uint64_t max_download_bytes = 512ull * 1024 * 1024;
    InstallerStarter start_installer;  // empty: start it detached from this process
    // Called once the installer has started: ends the process at once with
    // exit code 0, without the application's exit handling.
    std::function<void()> exit_now;
    // Installed by the system's package manager (the .deb): a check still
    // tells of a new version (marked "packageManaged"), but nothing is
    // downloaded or installed.
    bool package_managed = false;
};

// The compiled-in settings of this build: manifest address, public key,
// version, this platform's keys; downloads under the user's cache folder
// (com.varlune.desktop.cat/updates); https only in the production profile;
// the process ends with std::_Exit(0) after the installer starts.
UpdaterConfig default_config(std::vector<std::string> program_args);

class Updater {
public:
    explicit Updater(UpdaterConfig config);

    // null when nothing newer is offered, else {rid, currentVersion, version,
    // date, body, rawJson, packageManaged}. Failures are also written to the log.
    std::expected<Json, std::string> check();

    // Downloads the update with progress events and verifies its signature;
    // the verified bytes stay with the handle.
    std::expected<void, std::string> download(std::int64_t rid, const ProgressCallback& progress);

    // Writes the downloaded installer to a new temporary folder, starts it
    // with the update arguments and calls exit_now. Returns only when
    // exit_now returns (tests) or on failure.
    std::expected<void, std::string> install(std::int64_t rid);

    std::expected<void, std::string> download_and_install(std::int64_t rid, const ProgressCallback& progress);

    // At start: removes what earlier installs left in the download folder
    // (the process ends as soon as an installer starts, so it cannot clean
    // up after it). Failures are logged and otherwise ignored.
    void remove_leftovers();

    // Drops the handle and whatever it holds. Unknown handles are ignored.
    void close(std::int64_t rid);

private:
    struct Pending;
    std::shared_ptr<Pending> find(std::int64_t rid);

    UpdaterConfig m_config;
    std::mutex m_mutex;
    std::int64_t m_next_rid = 1;
    std::map<std::int64_t, std::shared_ptr<Pending>> m_pending;
};

}  // namespace varlune::updater
