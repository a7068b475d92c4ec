/*
 * Runs the WSJT-X/JTDX UDP receiver on a thread of its own. start holds the mutex, stops any
 * running receiver, opens the platform socket and starts a thread that runs receive_loop over it.
 * The socket, its description and the thread live together in one Running object. receive_loop
 * reads each datagram into one reused buffer and decodes it; it passes messages to the sink
 * through deliver and reports undecodable ones through DropLog. stop interrupts the socket so the
 * loop returns, joins the thread and only then frees the Running object.
 */
#include "wsjtx/listener.hpp"

#include "common/log.hpp"
#include "main/panic.hpp"
#include "platform/fault_signal.hpp"
#include "platform/udp_receiver.hpp"
#include "wsjtx/decoder.hpp"

#include <chrono>
#include <thread>
#include <unordered_set>
#include <vector>

namespace varlune::wsjtx {
namespace {

// Senders whose undecodable datagrams have been logged are remembered up to
// this many, so that datagrams from ever new source ports cannot grow memory
// or the log without bound.
constexpr std::size_t MAX_REMEMBERED_SENDERS = 64;

// Kinds with a known cause get advice for the operator that names the address or port. Other falls
// back to the platform's own error text.
std::string open_failure_text(const ListenerConfig& config, const platform::UdpError& error) {
    using Kind = platform::UdpError::Kind;
    switch (error.kind) {
    case Kind::InvalidAddress:
        return fmt::format(
            "La dirección «{}» no es una dirección IPv4 válida (por ejemplo 127.0.0.1, o 239.255.0.1 para multicast).",
            config.address);
    case Kind::AddressInUse:
        return fmt::format(
            "El puerto UDP {} ya está en uso por otro programa. Cerrá ese programa o elegí otro puerto (el mismo en "
            "WSJT-X/JTDX); para compartirlo con otros programas usá un grupo multicast en todos.",
            config.port);
    case Kind::AddressNotLocal:
        return fmt::format("La dirección {} no pertenece a esta computadora. Usá 127.0.0.1 o un grupo multicast.",
                           config.address);
    case Kind::Other: break;
    }
    return fmt::format("No se pudo abrir el puerto UDP {} en {}: {}", config.port, config.address, error.text);
}

// Logs an undecodable datagram once per sender address.
class DropLog {
public:
    void dropped(const std::string& sender, const std::string& reason) {
        // A sender already logged stays silent. The set is never trimmed, so this holds for the
        // life of one receive loop.
        if (m_senders.contains(sender)) {
            return;
        }
        // Past the cap, a single warning notes that logging has stopped, and no new sender is
        // logged after that.
        if (m_senders.size() >= MAX_REMEMBERED_SENDERS) {
            if (!m_full_noted) {
                m_full_noted = true;
                VLOG_WARN(log::TARGET_HOST,
                          "WSJT-X: datagramas descartados de demasiados remitentes; no se registran más");
            }
            return;
        }
        m_senders.insert(sender);
        VLOG_WARN(log::TARGET_HOST, "WSJT-X: datagrama descartado de {}: {} (no se registran más de este remitente)",
                  sender, reason);
    }

private:
    std::unordered_set<std::string> m_senders;
    bool m_full_noted = false;
};

void deliver(const Listener::Sink& sink, const Message& message) {
    try {
        sink(message);
    } catch (...) {
        // A fault in the sink must not end the listener's thread.
        log_current_exception();
    }
}

void receive_loop(platform::UdpReceiver& socket, const Listener::Sink& sink) {
    // One buffer of MAX_DATAGRAM_BYTES is reused for every receive, so no memory is allocated per
    // datagram.
    std::vector<std::byte> buffer(MAX_DATAGRAM_BYTES);
    DropLog drops;
    std::string last_error;
    for (;;) {
        auto received = socket.receive(buffer);
        if (!received) {
            // Only a change of error text is logged, so a socket failing the same way each time
            // logs once instead of every 50 ms.
            if (received.error() != last_error) {
                last_error = received.error();
                VLOG_WARN(log::TARGET_HOST, "WSJT-X: error al recibir: {}", last_error);
            }
            // A failing socket must not spin; the wait is short so stop() stays quick.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        if (!received->has_value()) {
            return;  // interrupted by stop()
        }
        const platform::UdpDatagram& datagram = **received;
        // A truncated datagram is reported with the oversized error built from its size; the kept
        // bytes are not decoded.
        if (datagram.truncated) {
            drops.dropped(datagram.sender, oversized_datagram(datagram.size).reason);
            continue;
        }
        // Only the first datagram.size bytes of the buffer belong to this datagram.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), datagram.size);
        Decoded decoded = decode_datagram(bytes);
        // A DecodeError goes to DropLog and an Ignored is dropped silently. Each of the four
        // message types is moved into a Message for the sink.
        std::visit(
            [&](auto&& value) {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, DecodeError>) {
                    drops.dropped(datagram.sender, value.reason);
                } else if constexpr (!std::is_same_v<T, Ignored>) {
                    deliver(sink, Message(std::forward<decltype(value)>(value)));
                }
            },
            std::move(decoded));
    }
}

}  // namespace

// The thread holds a raw pointer to socket. stop_locked joins the thread before this object is
// destroyed, which keeps that pointer valid while the thread runs.
struct Listener::Running {
    std::unique_ptr<platform::UdpReceiver> socket;
    ListenerInfo info;
    std::thread thread;
};

Listener::Listener(Sink sink) : m_sink(std::move(sink)) {}

// Stopping here joins the thread before m_sink is destroyed, since the thread reads the sink
// through this.
Listener::~Listener() { stop(); }

std::expected<ListenerInfo, std::string> Listener::start(const ListenerConfig& config) {
    std::lock_guard lock(m_mutex);
    // Only one receiver runs at a time. If opening the new socket fails, the listener stays
    // stopped and does not keep the old receiver.
    stop_locked();
    auto socket = platform::UdpReceiver::open(config.address, config.port);
    if (!socket) {
        const std::string text = open_failure_text(config, socket.error());
        VLOG_WARN(log::TARGET_HOST, "WSJT-X: no se pudo escuchar en {}:{}: {}", config.address, config.port,
                  socket.error().text);
        return std::unexpected(text);
    }
    auto running = std::make_unique<Running>();
    running->socket = std::move(*socket);
    // The port comes from the socket, so with config.port 0 the info reports the port actually
    // bound.
    running->info = ListenerInfo{config.address, running->socket->port(), running->socket->multicast()};
    running->thread = std::thread([receiver = running->socket.get(), this] {
        platform::prepare_thread_for_faults();
        receive_loop(*receiver, m_sink);
    });
    VLOG_INFO(log::TARGET_HOST, "WSJT-X: escuchando en {}:{} ({})", running->info.address, running->info.port,
              running->info.multicast ? "multicast" : "unicast");
    // Copied before running is moved into m_running.
    ListenerInfo info = running->info;
    m_running = std::move(running);
    return info;
}

void Listener::stop() {
    std::lock_guard lock(m_mutex);
    stop_locked();
}

void Listener::stop_locked() {
    if (!m_running) {
        return;
    }
    // The interrupt must come first: it makes receive return an empty result, so receive_loop
    // returns and join can finish. The mutex is held meanwhile, so a sink that called start or
    // stop would wait on itself.
    m_running->socket->interrupt();
    m_running->thread.join();
    VLOG_INFO(log::TARGET_HOST, "WSJT-X: escucha detenida en {}:{}", m_running->info.address, m_running->info.port);
    m_running.reset();
}

std::optional<ListenerInfo> Listener::current() const {
    std::lock_guard lock(m_mutex);
    if (!m_running) {
        return std::nullopt;
    }
    // Returns a copy made under the lock; a later start or stop does not change it.
    return m_running->info;
}

}  // namespace varlune::wsjtx
