#include "google_auth/callback_server.hpp"

#include <fmt/format.h>
#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

namespace varlune::google_auth {
namespace {

// How long the library's request thread waits for the owner's answer. The
// owner answers right after reading the target; this bound only matters if
// it is gone.
constexpr std::chrono::seconds ANSWER_WAIT{30};

struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
};

}  // namespace

struct CallbackServer::State {
    httplib::Server server;
    std::thread listener;
    int port = 0;

    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false;          // the first request has arrived
    std::string target;            // its target
    std::optional<Answer> answer;  // the owner's answer to it
    bool stopping = false;
    bool listener_ended = false;
    bool stopped = false;
};

CallbackServer::CallbackServer() : m_state(std::make_unique<State>()) {}

CallbackServer::~CallbackServer() { stop(); }

std::expected<std::unique_ptr<CallbackServer>, std::string> CallbackServer::start() {
    std::unique_ptr<CallbackServer> self(new CallbackServer());
    State& st = *self->m_state;

    // One request per connection, few threads: the server serves one
    // request in its whole life.
    st.server.set_keep_alive_max_count(1);
    st.server.new_task_queue = [] { return new httplib::ThreadPool(2); };
    st.server.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(st.mutex);
        if (st.claimed || st.stopping) {
            res.status = 503;
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        st.claimed = true;
        st.target = req.target;
        st.changed.notify_all();
        st.changed.wait_for(lock, ANSWER_WAIT, [&st] { return st.answer.has_value() || st.stopping; });
        if (st.answer) {
            res.status = st.answer->status;
            res.set_content(st.answer->body, st.answer->content_type.c_str());
        } else {
            res.status = 503;
        }
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });

    errno = 0;
    const int port = st.server.bind_to_any_port("127.0.0.1");
    if (port < 0) {
        const int error = errno;
        return std::unexpected(
            fmt::format("No se pudo abrir un puerto local: {}", error != 0 ? std::strerror(error) : "bind failed"));
    }
    if (port == 0) {
        return std::unexpected(fmt::format("No se pudo leer el puerto local: {}", "port 0"));
    }
    st.port = port;

    try {
        st.listener = std::thread([&st] {
            st.server.listen_after_bind();
            std::lock_guard lock(st.mutex);
            st.listener_ended = true;
            st.changed.notify_all();
        });
    } catch (const std::system_error& e) {
        return std::unexpected(fmt::format("No se pudo iniciar el servidor local: {}", e.what()));
    }
    return self;
}

int CallbackServer::port() const { return m_state->port; }

CallbackServer::WaitResult CallbackServer::wait_for_request(std::chrono::milliseconds timeout) {
    State& st = *m_state;
    std::unique_lock lock(st.mutex);
    st.changed.wait_for(lock, timeout, [&st] { return st.claimed || st.listener_ended; });
    if (st.claimed) {
        return {WaitStatus::Request, st.target};
    }
    if (st.listener_ended) {
        return {WaitStatus::Failed, "el servidor local dejó de aceptar conexiones"};
    }
    return {WaitStatus::Timeout, {}};
}

void CallbackServer::respond(int status, std::string content_type, std::string body) {
    State& st = *m_state;
    std::lock_guard lock(st.mutex);
    if (!st.claimed || st.answer) {
        return;
    }
    st.answer = Answer{status, std::move(content_type), std::move(body)};
    st.changed.notify_all();
}

void CallbackServer::stop() {
    State& st = *m_state;
    {
        std::lock_guard lock(st.mutex);
        if (st.stopped) {
            return;
        }
        st.stopped = true;
        st.stopping = true;
        st.changed.notify_all();
    }
    if (!st.listener.joinable()) {
        return;
    }
    // The library's stop() only acts once the listener runs; wait for that
    // moment (it comes within microseconds of the thread's start).
    while (!st.server.is_running()) {
        {
            std::lock_guard lock(st.mutex);
            if (st.listener_ended) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    st.server.stop();
    // Joining also waits for the request threads, so an answer handed over
    // before stop() has been written (or failed) when this returns.
    st.listener.join();
}

}  // namespace varlune::google_auth
