// A cpp-httplib server on 127.0.0.1 and a free port, listening on its own
// thread from start() until it is destroyed: the web server a test talks to.
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace varlune::test {

class LocalHttpServer {
public:
    LocalHttpServer() = default;
    ~LocalHttpServer() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Where the routes are set, before start().
    httplib::Server& routes() { return m_server; }

    // Binds a free port and returns once the server accepts connections.
    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace varlune::test
