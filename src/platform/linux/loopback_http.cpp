// Linux: one non-blocking listener and its connections under poll(2), an
// eventfd to wake the owner from stop(). shutdown(2) on the listening socket
// takes it out of the listening state and releases its port even while a
// copy of the descriptor lives in another process.
#include "platform/loopback_http.hpp"

#include "platform/process.hpp"
#include "platform/request_head.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <vector>

namespace varlune::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A socket accepted but not yet handed out: bytes gather in received until a complete head arrives
// or head_deadline, fixed at accept time, passes.
struct Connection {
    int fd = -1;
    Clock::time_point head_deadline;
    std::string received;
};

// Milliseconds until `until`, plus one so poll does not wake just short of the deadline and spin
// (250.4 ms left gives 251); capped at 60 s, a longer wait just loops again, and a past deadline
// gives 0.
int poll_timeout_ms(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, 60'000));
}

}  // namespace

// Owns every descriptor and closes them in its destructor, including when start() returns early on
// an error. stopping is atomic because stop() may run on another thread than next_request().
struct LoopbackHttpServer::State {
    Limits limits;
    int listen_fd = -1;
    int wake_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopping{false};
    std::deque<Connection> connections;  // oldest first
    int answering_fd = -1;               // the connection of the last head handed out

    ~State() {
        for (const Connection& c : connections) {
            ::close(c.fd);
        }
        if (answering_fd >= 0) {
            ::close(answering_fd);
        }
        if (listen_fd >= 0) {
            ::close(listen_fd);
        }
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }

    // Erasing shifts later indexes down by one, which the callers' loops account for.
    void close_connection(std::size_t index) {
        ::close(connections[index].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
    }

    void accept_all() {
        for (;;) {
            // The listener is non-blocking, so this returns once the queue is empty; accepted
            // sockets are non-blocking too, so read_from never blocks.
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // EAGAIN, or the listener was shut down
            }
            // At the limit the oldest waiting connection is closed, keeping the count at
            // max_connections.
            if (connections.size() >= limits.max_connections) {
                close_connection(0);
            }
            connections.push_back(Connection{fd, Clock::now() + limits.request_head, {}});
        }
    }

    // Reads what a connection has; true when it is to be kept.
    bool read_from(Connection& c) {
        char buffer[4096];
        for (;;) {
            // Reads until the socket would block; a head that grows past max_head_bytes drops the
            // connection, and any error besides would-block or an interrupt drops it too.
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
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
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }
};

LoopbackHttpServer::LoopbackHttpServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

std::expected<std::unique_ptr<LoopbackHttpServer>, std::string> LoopbackHttpServer::start(Limits limits) {
    auto state = std::make_unique<State>();
    state->limits = limits;
    state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (state->listen_fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    // Answered connections linger in TIME_WAIT on this port; with
    // SO_REUSEADDR they do not keep a new listener from it once it is free.
    int one = 1;
    ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state->listen_fd, 16) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    socklen_t length = sizeof address;
    if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    state->port = ntohs(address.sin_port);
    state->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake_fd < 0) {
        return std::unexpected(os_error_text(errno));
    }
    return std::unique_ptr<LoopbackHttpServer>(new LoopbackHttpServer(std::move(state)));
}

std::uint16_t LoopbackHttpServer::port() const { return m_state->port; }

// Waits for one complete request head and returns it, or reports Timeout at `deadline`, Stopped
// after stop(), or Failed on a poll or listener error.
LoopbackHttpServer::Wait LoopbackHttpServer::next_request(Clock::time_point deadline) {
    State& st = *m_state;
    for (;;) {
        if (st.stopping) {
            return {Outcome::Stopped, {}, {}};
        }
        // Drop connections past their time limit; the next one ends the wait.
        Clock::time_point wake = deadline;
        // wake becomes the earliest of the caller's deadline and each remaining connection's head
        // deadline, so poll returns in time to drop an expired connection.
        const auto now = Clock::now();
        for (std::size_t i = 0; i < st.connections.size();) {
            if (st.connections[i].head_deadline <= now) {
                st.close_connection(i);
                continue;
            }
            wake = std::min(wake, st.connections[i].head_deadline);
            ++i;
        }
        if (now >= deadline) {
            return {Outcome::Timeout, {}, {}};
        }

        std::vector<pollfd> fds;
        // fds[0] is the wake eventfd, fds[1] the listener, and fds[i + 2] matches connections[i],
        // which stays true because nothing changes the deque before the loop below.
        fds.push_back({st.wake_fd, POLLIN, 0});
        fds.push_back({st.listen_fd, POLLIN, 0});
        for (const Connection& c : st.connections) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(wake));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Outcome::Failed, {}, os_error_text(errno)};
        }
        // The eventfd is never read, so once stop() writes it every later poll returns at once and
        // this check ends the wait.
        if (st.stopping) {
            return {Outcome::Stopped, {}, {}};
        }
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            return {Outcome::Failed, {}, "el servidor local dejó de aceptar conexiones"};
        }
        // Connections first (their indexes match fds[2..]), then new ones.
        for (std::size_t i = st.connections.size(); i-- > 0;) {
            // The loop runs from the back, so erasing connection i leaves the unvisited lower
            // indexes and their fds entries aligned.
            if (fds[i + 2].revents == 0) {
                continue;
            }
            Connection& c = st.connections[i];
            if (!st.read_from(c)) {
                st.close_connection(i);
                continue;
            }
            const std::size_t end = request_head_end(c.received);
            if (end == std::string::npos) {
                continue;
            }
            // Only the head is handed out; any bytes received after it are discarded with the
            // connection's buffer.
            std::string head = c.received.substr(0, end);
            // A head handed out earlier but never answered has its connection closed without a
            // reply, so at most one connection awaits answer().
            if (st.answering_fd >= 0) {
                ::close(st.answering_fd);
            }
            st.answering_fd = c.fd;
            st.connections.erase(st.connections.begin() + static_cast<std::ptrdiff_t>(i));
            // One head per call; other ready connections stay readable and poll reports them again
            // on the next call.
            return {Outcome::Request, std::move(head), {}};
        }
        if (fds[1].revents & POLLIN) {
            st.accept_all();
        }
    }
}

// Sends the response on the connection of the last head, then closes it; with no head pending, or
// on a second call, it does nothing.
void LoopbackHttpServer::answer(std::string_view response) {
    State& st = *m_state;
    if (st.answering_fd < 0) {
        return;
    }
    const int fd = st.answering_fd;
    st.answering_fd = -1;
    const auto until = Clock::now() + st.limits.answer_write;
    std::size_t sent = 0;
    // Gives up when answer_write runs out; a full socket waits for POLLOUT, MSG_NOSIGNAL turns a
    // closed peer into an error instead of SIGPIPE, and any other error ends the write.
    while (sent < response.size() && Clock::now() < until) {
        const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, poll_timeout_ms(until));
            continue;
        }
        break;
    }
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// exchange makes repeated calls, including the one from the destructor, do nothing after the
// first.
void LoopbackHttpServer::stop() {
    State& st = *m_state;
    if (st.stopping.exchange(true)) {
        return;
    }
    ::shutdown(st.listen_fd, SHUT_RDWR);
    // Writing the eventfd wakes a next_request blocked in poll; the write's result is ignored.
    const std::uint64_t one = 1;
    (void)!::write(st.wake_fd, &one, sizeof one);
}

}  // namespace varlune::platform
