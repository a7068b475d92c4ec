// The loopback HTTP server: routes every service, the web site, the update
// folder and the test controls to the Cloud, adds CORS to every answer and
// applies injected faults.
#pragma once

#include <memory>
#include <string>

#include "cloud.hpp"

namespace localcloud {

struct ServerOptions {
    int port = 8787;             // 0: any free port
    std::string updates_folder;  // empty: no update published
};

class Server {
public:
    Server(Cloud& cloud, ServerOptions options);
    ~Server();
    // Binds 127.0.0.1; returns the port bound, or an error text.
    std::expected<int, std::string> bind();
    // Serves until stop() (blocks).
    void serve();
    // May be called from any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace localcloud
