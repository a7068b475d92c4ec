// The Linux system tables the platform layer reads, exposed so that tests can
// feed them trees and texts of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::platform::linux_tables {

// A serial port is a tty whose sysfs entry has a backing device
// (<sysfs_tty_dir>/<name>/device): UARTs, USB serial adapters, ACM modems.
// Virtual terminals and pseudo-terminals have none, and 8250 ports where no
// UART was found (type 0) are left out. Named by device path ("/dev/ttyUSB0").
std::expected<std::vector<std::string>, std::string> serial_ports_in(const std::filesystem::path& sysfs_tty_dir);

// The socket inodes of the listening entries for `port` in a /proc/net/tcp
// or /proc/net/tcp6 table that take loopback connections. Pure.
std::vector<unsigned long> listening_inodes(std::string_view proc_net_table, std::uint16_t port);

}  // namespace varlune::platform::linux_tables
