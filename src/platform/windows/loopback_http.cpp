// Windows: one listening socket and its connections, each with an event of
// its own (WSAEventSelect), waited on with a wake-up event that stop() sets.
// stop() closes the listening socket itself (under a lock the owner takes to
// accept), which frees the port at once; no other program holds a copy,
// since no socket here is inherited.
#include "platform/loopback_http.hpp"

#include "common/try.hpp"
#include "platform/request_head.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/winsock.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

namespace varlune::platform {
namespace {

using Clock = std::chrono::steady_clock;
using windows::error_text;

// WaitForMultipleObjects takes at most 64 handles: the wake-up event, the
// listener's and one per connection.
constexpr std::size_t MAX_CONNECTIONS = MAXIMUM_WAIT_OBJECTS - 2;

// The longest wait before the sockets are asked again without an event.
// Wine now and then records no FD_ACCEPT for a connection that arrives after
// an accept() that found none, which left the connection unaccepted until the
// attempt ended; Windows itself signals every one. So every wake accepts
// whatever waits and reads every connection, whichever events were recorded.
constexpr std::chrono::milliseconds RECHECK{250};

struct Connection {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT event = WSA_INVALID_EVENT;
    Clock::time_point head_deadline;
    std::string received;
};

void close_connection(Connection& c) {
    closesocket(c.socket);  // also ends the socket's tie to its event
    WSACloseEvent(c.event);
}

DWORD wait_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left + 1, 60'000));
}

std::string last_error() { return error_text(static_cast<DWORD>(WSAGetLastError())); }

}  // namespace

struct LoopbackHttpServer::State {
    Limits limits;
    std::mutex listen_mutex;  // stop() closes the listener from any thread
    SOCKET listen_socket = INVALID_SOCKET;
    WSAEVENT listen_event = WSA_INVALID_EVENT;
    HANDLE wake = nullptr;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::deque<Connection> connections;  // oldest first
    SOCKET answering = INVALID_SOCKET;   // the connection of the last head handed out

    ~State() {
        for (Connection& c : connections) {
            close_connection(c);
        }
        if (answering != INVALID_SOCKET) {
            closesocket(answering);
        }
        if (listen_socket != INVALID_SOCKET) {
            closesocket(listen_socket);
        }
        if (listen_event != WSA_INVALID_EVENT) {
            WSACloseEvent(listen_event);
        }
        if (wake != nullptr) {
            CloseHandle(wake);
        }
    }

    void drop(std::size_t index) {
        close_connection(connections[index]);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void accept_all() {
        std::lock_guard lock(listen_mutex);
        for (;;) {
            if (listen_socket == INVALID_SOCKET) {
                return;
            }
            const SOCKET s = ::accept(listen_socket, nullptr, nullptr);
            if (s == INVALID_SOCKET) {
                return;  // WSAEWOULDBLOCK: none waiting
            }
            // An accepted socket takes the listener's properties; it must not
            // reach child processes either.
            SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
            const WSAEVENT event = WSACreateEvent();
            if (event == WSA_INVALID_EVENT || WSAEventSelect(s, event, FD_READ | FD_CLOSE) != 0) {
                if (event != WSA_INVALID_EVENT) {
                    WSACloseEvent(event);
                }
                closesocket(s);
                continue;
            }
            if (connections.size() >= std::min(limits.max_connections, MAX_CONNECTIONS)) {
                drop(0);
            }
            connections.push_back(Connection{s, event, Clock::now() + limits.request_head, {}});
        }
    }

    // Reads what a connection has; true when it is to be kept.
    bool read_from(Connection& c) const {
        char buffer[4096];
        for (;;) {
            const int n = ::recv(c.socket, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.received.append(buffer, static_cast<std::size_t>(n));
                if (c.received.size() > limits.max_head_bytes) {
                    return false;
                }
                continue;
            }
            if (n == 0) {
                return request_head_end(c.received) != std::string::npos;  // a complete head may still be answered
            }
            const int error = WSAGetLastError();
            return error == WSAEWOULDBLOCK || error == WSAEINTR;
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(Limits limits) {
    TRY(windows::ensure_winsock());
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->listen_socket = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (state->listen_socket == INVALID_SOCKET) {
        return std::unexpected(last_error());
    }
    // No other program may bind the port over this listener (Windows lets
    // SO_REUSEADDR take a port another socket holds).
    const DWORD on = 1;
    setsockopt(state->listen_socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(state->listen_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listen_socket, 16) != 0) {
        return std::unexpected(last_error());
    }
    int length = sizeof address;
    if (::getsockname(state->listen_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(last_error());
    }
    state->port = ntohs(address.sin_port);
    state->listen_event = WSACreateEvent();
    if (state->listen_event == WSA_INVALID_EVENT) {
        return std::unexpected(last_error());
    }
    // Also makes the listener (and the connections it accepts) non-blocking.
    if (WSAEventSelect(state->listen_socket, state->listen_event, FD_ACCEPT) != 0) {
        return std::unexpected(last_error());
    }
    state->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->wake == nullptr) {
        return std::unexpected(error_text());
    }
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(state)));
}

std::uint16_t LoopbackHttpServer::port() const { return m_state->port; }

LoopbackHttpServer::Wait LoopbackHttpServer::next_request(Clock::time_point deadline) {
    State& st = *m_state;
    for (;;) {
        if (st.stopping) {
            return {Outcome::Stopped, {}, {}};
        }
        // Drop connections past their time limit; the next one ends the wait.
        Clock::time_point wake = deadline;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < st.connections.size();) {
            if (st.connections[i].head_deadline <= now) {
                st.drop(i);
                continue;
            }
            wake = std::min(wake, st.connections[i].head_deadline);
            ++i;
        }
        if (now >= deadline) {
            return {Outcome::Timeout, {}, {}};
        }
        wake = std::min(wake, now + RECHECK);

        std::vector<HANDLE> handles{st.wake, st.listen_event};
        for (const Connection& c : st.connections) {
            handles.push_back(c.event);
        }
        const DWORD waited =
            WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_ms(wake));
        if (waited == WAIT_FAILED) {
            return {Outcome::Failed, {}, error_text()};
        }
        if (st.stopping) {
            return {Outcome::Stopped, {}, {}};
        }
        // Connections first (newest first, as they were gathered), then new ones.
        for (std::size_t i = st.connections.size(); i-- > 0;) {
            Connection& c = st.connections[i];
            // Resets the event; what it recorded does not matter (see RECHECK).
            WSANETWORKEVENTS happened{};
            (void)WSAEnumNetworkEvents(c.socket, c.event, &happened);
            if (!st.read_from(c)) {
                st.drop(i);
                continue;
            }
            const std::size_t end = request_head_end(c.received);
            if (end == std::string::npos) {
                continue;
            }
            std::string head = c.received.substr(0, end);
            if (st.answering != INVALID_SOCKET) {
                closesocket(st.answering);
            }
            st.answering = c.socket;
            // The socket lets go of its event before the event is closed, so
            // Winsock never signals a handle that may be reused meanwhile.
            WSAEventSelect(c.socket, nullptr, 0);
            WSACloseEvent(c.event);
            st.connections.erase(st.connections.begin() + static_cast<std::ptrdiff_t>(i));
            return {Outcome::Request, std::move(head), {}};
        }
        WSANETWORKEVENTS accepted{};
        {
            std::lock_guard lock(st.listen_mutex);
            if (st.listen_socket == INVALID_SOCKET ||
                WSAEnumNetworkEvents(st.listen_socket, st.listen_event, &accepted) != 0) {
                continue;  // stopped meanwhile
            }
        }
        if ((accepted.lNetworkEvents & FD_ACCEPT) != 0 && accepted.iErrorCode[FD_ACCEPT_BIT] != 0) {
            return {Outcome::Failed, {}, "el servidor local dejó de aceptar conexiones"};
        }
        // Also without FD_ACCEPT (see RECHECK): with none waiting, this is
        // one accept() that would block.
        st.accept_all();
    }
}

void LoopbackHttpServer::answer(std::string_view response) {
    State& st = *m_state;
    if (st.answering == INVALID_SOCKET) {
        return;
    }
    const SOCKET s = st.answering;
    st.answering = INVALID_SOCKET;
    // Blocking again (its event was let go in next_request), with the write
    // limit as the send time-out.
    u_long blocking = 0;
    ioctlsocket(s, FIONBIO, &blocking);
    const DWORD limit_ms = static_cast<DWORD>(std::max<long long>(1, st.limits.answer_write.count()));
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit_ms), sizeof limit_ms);
    const auto until = Clock::now() + st.limits.answer_write;
    std::size_t sent = 0;
    while (sent < response.size() && Clock::now() < until) {
        const int n = ::send(s, response.data() + sent, static_cast<int>(response.size() - sent), 0);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(s, SD_SEND);
    closesocket(s);
}

void LoopbackHttpServer::stop() {
    State& st = *m_state;
    if (st.stopping.exchange(true)) {
        return;
    }
    {
        std::lock_guard lock(st.listen_mutex);
        closesocket(st.listen_socket);
        st.listen_socket = INVALID_SOCKET;
    }
    SetEvent(st.wake);
}

}  // namespace varlune::platform
