// Linux serial-port enumeration from sysfs.
#include "platform/serial_ports.hpp"
#include "platform/linux/system_tables.hpp"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

namespace varlune::platform {
namespace {

// The 8250 driver registers a fixed number of ttyS ports whether or not a
// UART answers at their address; those without hardware report the UART
// type 0 (unknown) and cannot be opened.
bool is_placeholder_uart(const std::filesystem::path& tty) {
    std::ifstream type(tty / "type");
    int value = -1;
    return type >> value && value == 0;
}

}  // namespace

namespace linux_tables {

std::expected<std::vector<std::string>, std::string> serial_ports_in(const std::filesystem::path& sysfs_tty_dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(sysfs_tty_dir, ec);
    if (ec) {
        return std::unexpected(ec.message());
    }
    std::vector<std::string> names;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return std::unexpected(ec.message());
        }
        std::error_code device_ec;
        // Only ttys backed by a device driver are serial ports; the check
        // follows the "device" link.
        if (!std::filesystem::exists(it->path() / "device", device_ec)) {
            continue;
        }
        if (is_placeholder_uart(it->path())) {
            continue;
        }
        names.push_back("/dev/" + it->path().filename().string());
    }
    if (ec) {
        return std::unexpected(ec.message());
    }
    return names;
}

}  // namespace linux_tables

std::expected<std::vector<std::string>, std::string> enumerate_serial_ports() {
    return linux_tables::serial_ports_in("/sys/class/tty");
}

bool serial_device_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace varlune::platform
