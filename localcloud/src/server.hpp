// The loopback HTTP server: routes every service, the web site, the update
// folder and the test controls to the Cloud, adds CORS to every answer of the
// services and applies injected faults.
//
// Any web page in the machine's browser can reach 127.0.0.1, so two gates
// stand before the routes: a request whose Host is not a loopback name is
// refused everywhere (a page on a rebound DNS name is otherwise same-origin
// with the stand-in), and the test controls answer only when a control token
// was given at start and the request carries it in X-Localcloud-Control;
// their answers carry no CORS headers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cloud.hpp"

namespace localcloud {

struct ServerOptions {
    int port = 8787;             // 0: any free port
    std::string updates_folder;  // empty: no update published
    std::string control_token;   // empty: the test controls are off
};

// The header that carries the control token.
inline constexpr const char* CONTROL_HEADER = "X-Localcloud-Control";

// True for a Host header naming this machine's loopback interface:
// "localhost", an address of 127.0.0.0/8 or "[::1]", each with an optional
// ":port".
bool is_loopback_host(std::string_view host);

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
