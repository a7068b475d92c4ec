#include "platform/desktop_open.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace varlune::platform {
namespace {

// Starts a program in its own session without waiting for it.
// Standard streams go to /dev/null so the handler never writes into our log
// or waits on a terminal.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return std::unexpected(fmt::format("no se pudo ejecutar {}: {}", argv[0], std::strerror(rc)));
    }
    // xdg-open and browsers' launchers return quickly; reap in the background
    // so no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return {};
}

}  // namespace

std::expected<void, std::string> open_address(const std::string& address) {
    // $BROWSER is a colon-separated list of commands; "%s" stands for the
    // address, otherwise it is appended. Only the first entry is tried.
    if (const char* browser = std::getenv("BROWSER"); browser != nullptr && *browser != '\0') {
        std::string first = browser;
        first = first.substr(0, first.find(':'));
        std::vector<std::string> argv;
        std::istringstream words(first);
        bool substituted = false;
        for (std::string word; words >> word;) {
            if (auto pos = word.find("%s"); pos != std::string::npos) {
                word.replace(pos, 2, address);
                substituted = true;
            }
            argv.push_back(word);
        }
        if (!argv.empty()) {
            if (!substituted) {
                argv.push_back(address);
            }
            return spawn_detached(argv);
        }
    }
    return spawn_detached({"xdg-open", address});
}

std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path) {
    std::error_code ec;
    const auto folder = std::filesystem::is_directory(path, ec) ? path : path.parent_path();
    return spawn_detached({"xdg-open", folder.string()});
}

}  // namespace varlune::platform
