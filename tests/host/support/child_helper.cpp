// child_helper: a small program the platform tests start on every OS.
//   child_helper exit N            ends with exit code N
//   child_helper sleep             waits ten minutes
//   child_helper print TEXT...     writes the texts, one per line, and ends
//   child_helper warn TEXT...      the same on standard error
//   child_helper env NAME          writes the variable's value ("<unset>")
//   child_helper host              starts "child_helper sleep" as the host
//                                  starts rigctld, writes its pid, and waits
//                                  (a host for the tests that end it)
//   child_helper record FILE ARG...  writes its arguments and TMP/TMPDIR to
//                                  FILE.part, then renames it to FILE
#include "platform/folders.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int run(const std::vector<std::string>& argv) {
    const std::size_t argc = argv.size();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc == 3) {
        return std::atoi(argv[2].c_str());
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    if (mode == "print") {
        for (std::size_t i = 2; i < argc; ++i) {
            std::printf("%s\n", argv[i].c_str());
        }
        return 0;
    }
    if (mode == "warn") {
        for (std::size_t i = 2; i < argc; ++i) {
            std::fprintf(stderr, "%s\n", argv[i].c_str());
        }
        return 0;
    }
    if (mode == "env" && argc == 3) {
        const char* value = std::getenv(argv[2].c_str());
        std::printf("%s", value != nullptr ? value : "<unset>");
        return 0;
    }
    if (mode == "host") {
        auto child = varlune::platform::ChildProcess::spawn(varlune::platform::executable_path(), {"sleep"});
        if (!child) {
            std::fprintf(stderr, "%s\n", child.error().c_str());
            return 1;
        }
        std::printf("%u\n", static_cast<unsigned>(child->pid()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::minutes(10));
        return 0;
    }
    if (mode == "record" && argc >= 3) {
        const std::string file = argv[2];
        {
            std::ofstream out(file + ".part", std::ios::binary);
            for (std::size_t i = 3; i < argc; ++i) {
                out << argv[i] << "\n";
            }
            for (const char* name : {"TMP", "TMPDIR"}) {
                const char* value = std::getenv(name);
                out << name << "=" << (value != nullptr ? value : "<unset>") << "\n";
            }
        }
        std::rename((file + ".part").c_str(), file.c_str());
        return 0;
    }
    std::fprintf(stderr, "child_helper: unknown use\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The arguments as UTF-8 text on every OS.
    return run(varlune::platform::program_arguments(argc, argv));
}
