// Who listens on a local TCP port: used to tell a rigctld of our own from
// another program that already held its fixed port. Windows gets its own
// implementation of this header. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

// The socket inodes of the listening entries for `port` in a /proc/net/tcp
// or /proc/net/tcp6 table that take loopback connections. Pure.
std::vector<unsigned long> listening_inodes(std::string_view proc_net_table, std::uint16_t port);

}  // namespace varlune::platform
