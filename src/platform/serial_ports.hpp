// Serial-port enumeration: the ports present on this machine, named as rigctld
// is given them ("/dev/ttyUSB0" on Linux, "COM3" or "COM10" on Windows).
// Each OS implements this header. Any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace varlune::platform {

// The serial ports present now, in no particular order. Error: the system's
// text.
std::expected<std::vector<std::string>, std::string> enumerate_serial_ports();

// True when `name` names a serial device that exists now (on Linux: an
// existing character device, a symbolic link followed; on Windows: a COM
// port the system knows).
bool serial_device_exists(const std::string& name);

}  // namespace varlune::platform
