#include "platform/desktop_open.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace varlune::platform {
namespace {

// Starts a handler (looked up in PATH) detached from this process, in its
// own session, with its standard streams on /dev/null so that it never
// writes into our log or waits on a terminal, and holding no descriptor of
// the host (a sign-in socket or the log file must not outlive the app in a
// browser).
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv) {
    ProgramStart start;
    start.program = argv.at(0);
    start.args.assign(argv.begin() + 1, argv.end());
    start.search_path = true;
    start.detached = true;
    start.standard_input = StreamTarget::null();
    start.standard_output = StreamTarget::null();
    start.standard_error = StreamTarget::null();
    if (auto started = start_program(start); !started) {
        return std::unexpected(fmt::format("no se pudo ejecutar {}: {}", argv[0], started.error()));
    }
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
