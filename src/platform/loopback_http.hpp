// A small HTTP server on 127.0.0.1 for one owner thread, for a browser that
// comes back to the program (the Google sign-in callback). It takes any
// number of connections at once in the owner's thread alone, so slow or idle
// connections hold nothing: each must deliver its request head within a time
// limit and a size limit or is closed. The owner takes the heads one by one,
// answers each, and the connection is closed after the answer.
// Each OS implements this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace varlune::platform {

class LoopbackHttpServer {
public:
    struct Limits {
        std::chrono::milliseconds request_head{10000};  // from accept to a complete head
        std::size_t max_head_bytes = 32 * 1024;
        std::size_t max_connections = 16;  // beyond this the oldest is closed
        std::chrono::milliseconds answer_write{3000};
    };

    enum class Outcome { Request, Timeout, Stopped, Failed };
    struct Wait {
        Outcome outcome;
        std::string head;   // Request: the request line and headers, as received
        std::string error;  // Failed: the system's text
    };

    // Binds 127.0.0.1 on a port the system picks and listens. The socket is
    // not inherited by programs this process starts. Error: the system's text.
    static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start(Limits limits);
    static std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> start() { return start(Limits{}); }

    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const;

    // Owner thread: the next complete request head, or Timeout at
    // `deadline`, or Stopped once stop() was called.
    Wait next_request(std::chrono::steady_clock::time_point deadline);

    // Owner thread: writes `response` (whole HTTP response bytes) to the
    // connection of the head next_request gave last, within the write limit,
    // and closes it. Failures are ignored: the browser may have gone.
    void answer(std::string_view response);

    // Any thread: stops listening at once, so the port is free when it
    // returns (also for copies of the socket another program may hold), and
    // makes next_request give Stopped. Idempotent.
    void stop();

private:
    struct State;
    explicit LoopbackHttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace varlune::platform
