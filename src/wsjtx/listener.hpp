// The WSJT-X/JTDX listener: one UDP socket (behind the platform layer) and
// one thread of its own that receives datagrams, decodes them and hands each
// Heartbeat, Status, QSO Logged and Logged ADIF to a sink. Nothing it does
// waits on the command thread or the window. A datagram that does not
// decode is logged once per sender address and dropped; messages of other
// types are dropped silently.
#pragma once

#include "wsjtx/messages.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varlune::wsjtx {

inline constexpr std::uint16_t DEFAULT_PORT = 2237;
inline constexpr std::string_view DEFAULT_ADDRESS = "127.0.0.1";

struct ListenerConfig {
    // A unicast IPv4 address to bind, or a multicast group to join.
    std::string address{DEFAULT_ADDRESS};
    std::uint16_t port = DEFAULT_PORT;  // 0: any free port (tests)
};

struct ListenerInfo {
    std::string address;
    std::uint16_t port = 0;  // the bound port
    bool multicast = false;
    bool operator==(const ListenerInfo&) const = default;
};

class Listener {
public:
    // Called on the listener's thread, once per decoded message, in arrival
    // order. It must not call start() or stop().
    using Sink = std::function<void(const Message&)>;

    explicit Listener(Sink sink);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Stops a running listener, then opens the socket and starts the thread.
    // Errors are Spanish texts for the operator (a port already in use, an
    // address that is not valid or not this machine's); the listener is then
    // stopped. Any thread.
    std::expected<ListenerInfo, std::string> start(const ListenerConfig& config);
    // Closes the socket and joins the thread. Any thread; does nothing when
    // stopped.
    void stop();
    // What it listens on, when running. Any thread.
    std::optional<ListenerInfo> current() const;

private:
    struct Running;
    void stop_locked();

    Sink m_sink;
    mutable std::mutex m_mutex;
    std::unique_ptr<Running> m_running;
};

}  // namespace varlune::wsjtx
