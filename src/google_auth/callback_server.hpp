// The one-shot HTTP server of a sign-in attempt: listens on 127.0.0.1 at a
// port the system picks, hands the first request's target to its owner, sends
// the owner's answer to that request, and refuses every later request.
// Owned by one thread (the attempt's worker); the HTTP library's own threads
// only meet it through the handover inside.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace varlune::google_auth {

class CallbackServer {
public:
    enum class WaitStatus { Request, Timeout, Failed };
    struct WaitResult {
        WaitStatus status;
        // The request target (path and query as received), or the error text.
        std::string text;
    };

    // Binds 127.0.0.1:0 and starts serving. Errors are the command's Spanish
    // failure texts, complete with the system's error text.
    static std::expected<std::unique_ptr<CallbackServer>, std::string> start();

    ~CallbackServer();
    CallbackServer(const CallbackServer&) = delete;
    CallbackServer& operator=(const CallbackServer&) = delete;

    int port() const;

    // Waits for the first request, at most `timeout`.
    WaitResult wait_for_request(std::chrono::milliseconds timeout);

    // Answers the request that wait_for_request gave. Call at most once.
    void respond(int status, std::string content_type, std::string body);

    // Stops listening and waits until the answer (if any) has been written,
    // so the port is free when it returns. Idempotent.
    void stop();

private:
    struct State;
    CallbackServer();
    std::unique_ptr<State> m_state;
};

}  // namespace varlune::google_auth
