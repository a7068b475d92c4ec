// The whole update road on this machine: an installer built by
// scripts/package and signed by minisign is found, downloaded, verified,
// written and really started by the updater; the installer replaces the
// per-user installation and starts the program again with its arguments.
// Only the process exit is recorded instead of performed.
#include "signing_support.hpp"

#include "updater/updater.hpp"

#include <httplib.h>

#include <thread>

namespace varlune::updater {
namespace {

class EnvOverride {
public:
    EnvOverride(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvOverride() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(InstallerRoad, SignedPackageInstallsAndRestartsTheProgram) {
    if (std::system("command -v makeself >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "makeself is not installed (scripts/setup installs it)";
    }
    const auto work = testing::make_temp_folder("varlune-road-");
    const testing::MinisignKey key("road");

    // A stand-in program that writes how it was started, its TMPDIR last.
    const auto build = work / "build";
    std::filesystem::create_directories(build / "resources/hamlib");
    const auto started = work / "started.txt";
    testing::write_bytes(build / "varlune-logger", "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" \"${TMPDIR-none}\" > '" +
                                                       started.string() + ".part'\nmv '" + started.string() +
                                                       ".part' '" + started.string() + "'\n");
    testing::write_bytes(build / "resources/hamlib/rigctld", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(build / "varlune-logger", std::filesystem::perms(0755));
    std::filesystem::permissions(build / "resources/hamlib/rigctld", std::filesystem::perms(0755));

    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    const std::string base_url = "http://127.0.0.1:" + std::to_string(port) + "/updates/";
    const auto out = work / "out";
    testing::run(std::string(VARLUNE_SOURCE_DIR) + "/scripts/package --test --kind run --build-dir '" + build.string() +
                 "' --output '" + out.string() + "' --version 0.1.4 --sign '" + key.key_path().string() +
                 "' --base-url '" + base_url + "'");
    ASSERT_TRUE(server.set_mount_point("/updates", out.string()));
    std::thread listener([&server] { server.listen_after_bind(); });

    const auto data_home = work / "data";
    const EnvOverride data_env("XDG_DATA_HOME", data_home.string());
    std::filesystem::create_directories(work / "own-tmp");
    const EnvOverride tmp_env("TMPDIR", (work / "own-tmp").string());
    UpdaterConfig config;
    config.manifest_url = base_url + "latest.json";
    config.public_key = key.public_key_file();
    config.current_version = "0.1.3";
    config.platform_keys = {"linux-x86_64-run", "linux-x86_64"};
    config.download_folder = work / "updates";
    config.program_args = {"--automation"};
    config.https_only = false;
    int exits = 0;
    config.exit_now = [&exits] { ++exits; };
    Updater updater(std::move(config));

    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << found.error();
    ASSERT_TRUE(found->is_object());
    EXPECT_EQ((*found)["version"], "0.1.4");
    auto done = updater.download_and_install((*found)["rid"].get<std::int64_t>(), {});
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(exits, 1);

    // The installer runs detached; allow it ample time.
    for (int i = 0; i < 3000 && !std::filesystem::exists(started); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto program = data_home / "varlune-logger" / "varlune-logger";
    // Started again with this program's TMPDIR, not the installer's folder (removed at its start).
    const auto own_tmpdir = work / "own-tmp";
    EXPECT_EQ(testing::read_text(started), program.string() + "|--automation|" + own_tmpdir.string() + "|");
    EXPECT_EQ(testing::read_text(data_home / "varlune-logger" / "VERSION"), "0.1.4\n");

    server.stop();
    listener.join();
    // The detached installer may still be deleting its own unpacked copy
    // inside `work` (its TMPDIR); try again until both removals are done.
    std::error_code removal;
    for (int i = 0; i < 500; ++i) {
        std::filesystem::remove_all(work, removal);
        if (!removal) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(removal) << removal.message();
}

}  // namespace
}  // namespace varlune::updater
