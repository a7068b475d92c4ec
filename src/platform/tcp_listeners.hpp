// Who listens on a local TCP port: used to tell a rigctld of our own from
// another program that already held its fixed port. Each OS implements this
// header. Any thread.
#pragma once

#include <cstdint>

namespace varlune::platform {

enum class PortHolder {
    Nobody,   // no socket listens on the port for loopback connections
    Process,  // every such socket belongs to the given process
    Another,  // at least one belongs to another program
    Unknown,  // the system's tables could not be read
};

// The listeners on `port` that take connections to 127.0.0.1 (bound to a
// loopback or wildcard address, IPv4 or IPv6), and whether process `pid`
// holds them.
PortHolder loopback_port_holder(std::uint16_t port, std::uint32_t pid);

}  // namespace varlune::platform
