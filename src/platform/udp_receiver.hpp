// A UDP socket that receives datagrams on one IPv4 port: either bound to a
// unicast address (127.0.0.1 keeps other machines out, 0.0.0.0 lets them
// in), or joined to a multicast group (224.0.0.0 to 239.255.255.255) on
// every interface, loopback included, so that several programs on the
// machine can receive the same datagrams. Each OS implements this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace varlune::platform {

struct UdpError {
    enum class Kind {
        InvalidAddress,   // not an IPv4 address in dotted form
        AddressInUse,     // another socket holds the port
        AddressNotLocal,  // a unicast address that is not this machine's
        Other,
    };
    Kind kind = Kind::Other;
    std::string text;  // the system's text ("Address already in use (os error 98)", …)
};

struct UdpDatagram {
    std::size_t size = 0;    // the datagram's full size, also when it did not fit
    bool truncated = false;  // larger than the buffer: only the buffer's bytes were kept
    std::string sender;      // "address:port"
};

class UdpReceiver {
public:
    // Opens the socket on `address` and `port` (0: a free port, for tests).
    // Any thread.
    static std::expected<std::unique_ptr<UdpReceiver>, UdpError> open(const std::string& address, std::uint16_t port);

    virtual ~UdpReceiver() = default;

    // The bound port (the chosen one when opened with 0).
    virtual std::uint16_t port() const = 0;
    virtual bool multicast() const = 0;

    // Waits for the next datagram and copies it into `buffer`. nullopt once
    // interrupt() has been called, for this and every later call. Error: the
    // system's text. One receiving thread at a time.
    virtual std::expected<std::optional<UdpDatagram>, std::string> receive(std::span<std::byte> buffer) = 0;

    // Wakes a receive under way and makes every later one return nullopt.
    // Any thread.
    virtual void interrupt() = 0;
};

}  // namespace varlune::platform
