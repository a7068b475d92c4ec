// Serial-port enumeration. On Linux a serial port is a tty whose sysfs entry
// has a backing device (/sys/class/tty/<name>/device): UARTs, USB serial
// adapters, ACM modems. Virtual terminals and pseudo-terminals have none,
// and 8250 ports where no UART was found (type 0) are left out.
// Windows gets its own implementation of this header.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace varlune::platform {

// The serial ports present now, named by their device path ("/dev/ttyUSB0"),
// in no particular order. `sysfs_tty_dir` is where the tty class lives
// (tests point it at a tree of their own). Error: the system's text.
std::expected<std::vector<std::string>, std::string> enumerate_serial_ports(
    const std::filesystem::path& sysfs_tty_dir = "/sys/class/tty");

// True when `path` names an existing character device (a symbolic link is
// followed), the only kind of file a serial port can be.
bool is_character_device(const std::string& path);

}  // namespace varlune::platform
