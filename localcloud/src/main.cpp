// varlune-localcloud [--port N] [--seed FILE] [--data DIR] [--updates DIR]
// Starts the stand-in on 127.0.0.1 and prints one line when it accepts
// connections: "varlune-localcloud listening on http://127.0.0.1:N".
// The test controls are on only when VARLUNE_LOCALCLOUD_CONTROL_TOKEN is set;
// requests to them must then carry its value in X-Localcloud-Control.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <sodium.h>

#include "cloud.hpp"
#include "server.hpp"

namespace {

struct Options {
    int port = 8787;
    std::string seed = LOCALCLOUD_DEFAULT_SEED;
    std::string data_dir;
    std::string updates_dir;
};

// Returns 2 so that main can return this call directly as the process's exit status after printing
// the message.
int usage(const char* message) {
    std::fprintf(stderr,
                 "varlune-localcloud: %s\nusage: varlune-localcloud [--port N] [--seed FILE] [--data DIR] "
                 "[--updates DIR]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    // Every option takes a value, so the loop reads arguments in pairs. A lone trailing argument
    // is reported as "missing value after X" even when X is not a known option.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return usage(("missing value after " + arg).c_str());
        }
        const std::string value = argv[++i];
        if (arg == "--port") {
            try {
                std::size_t used = 0;
                // The used count rejects trailing text: "80x" parses as 80 with used 2, not 3, so
                // it is refused. stoi throws on text with no number or outside int range, which
                // the catch below turns into the same message.
                options.port = std::stoi(value, &used);
                if (used != value.size() || options.port < 0 || options.port > 65535) {
                    return usage("invalid port");
                }
            } catch (const std::exception&) {
                return usage("invalid port");
            }
        } else if (arg == "--seed") {
            options.seed = value;
        } else if (arg == "--data") {
            options.data_dir = value;
        } else if (arg == "--updates") {
            options.updates_dir = value;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    // A negative result is a failure; sodium_memcmp, which the server uses to check the control
    // token, needs the library initialised first.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "varlune-localcloud: libsodium failed to initialise\n");
        return 1;
    }

    localcloud::Json seed;
    try {
        std::ifstream in(options.seed);
        if (!in) {
            std::fprintf(stderr, "varlune-localcloud: cannot read seed %s\n", options.seed.c_str());
            return 1;
        }
        // Malformed JSON throws here and is reported as an invalid seed with the parser's message.
        seed = localcloud::Json::parse(in);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varlune-localcloud: invalid seed %s: %s\n", options.seed.c_str(), e.what());
        return 1;
    }

    std::string db_path = ":memory:";
    // Without --data the store is opened on ":memory:" rather than on a file under a directory.
    if (!options.data_dir.empty()) {
        std::error_code ec;
        // Errors go into ec and are ignored; an unusable directory shows up as a failure of
        // Store::open below.
        std::filesystem::create_directories(options.data_dir, ec);
        // The default replace mode leaves exactly rwx for the owner, clearing all group and other
        // bits.
        std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all, ec);
        db_path = options.data_dir + "/localcloud.db";
    }
    auto store = localcloud::Store::open(db_path);
    if (!store) {
        std::fprintf(stderr, "varlune-localcloud: cannot open store %s: %s\n", db_path.c_str(), store.error().c_str());
        return 1;
    }

    // SIGINT and SIGTERM are taken by one waiting thread, which stops the server.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // The mask is set before any thread exists, so every thread started later (the server's and
    // the stopper) inherits it. SIGINT and SIGTERM then stay pending until sigwait takes them,
    // instead of killing the process in whichever thread gets them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the client has closed then fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        localcloud::Cloud cloud(std::move(*store), std::move(seed));
        // With the variable unset the token is empty, and every control path answers 404.
        const char* token = std::getenv("VARLUNE_LOCALCLOUD_CONTROL_TOKEN");
        localcloud::Server server(cloud,
                                  localcloud::ServerOptions{options.port, options.updates_dir, token ? token : ""});
        // Binding comes before the listening line, so a test waiting for that line can connect at
        // once, even when port 0 let the system choose the port.
        const auto port = server.bind();
        if (!port) {
            std::fprintf(stderr, "varlune-localcloud: %s\n", port.error().c_str());
            return 1;
        }
        // server is captured by reference. This is only valid while the try block runs; serve
        // returns once stop has been called.
        std::thread stopper([&server, signals] {
            int sig = 0;
            sigwait(&signals, &sig);
            server.stop();
        });
        stopper.detach();
        // std::endl flushes, so a parent process reading stdout through a pipe sees the line
        // straight away.
        std::cout << "varlune-localcloud listening on http://127.0.0.1:" << *port << std::endl;
        server.serve();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "varlune-localcloud: %s\n", e.what());
        return 1;
    }
    return 0;
}
