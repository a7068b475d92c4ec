// Serial-port enumeration over a sysfs tty tree made by the test.
#include "platform/linux/system_tables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace varlune::platform {
namespace {

namespace fs = std::filesystem;

TEST(SerialPorts, OnlyTtysBackedByADevice) {
    std::string pattern = (fs::temp_directory_path() / "varlune-tty-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path devices = root / "devices";
    fs::create_directories(devices / "usb1" / "ttyUSB0");
    fs::create_directories(devices / "platform" / "serial8250");
    const fs::path tty = root / "class" / "tty";
    for (const char* name : {"ttyUSB0", "ttyS0", "ttyS1", "ttyACM10", "tty0", "ptmx", "console"}) {
        fs::create_directories(tty / name);
    }
    // Real sysfs entries link "device" to the driver's device folder.
    fs::create_directory_symlink(devices / "usb1" / "ttyUSB0", tty / "ttyUSB0" / "device");
    fs::create_directory_symlink(devices / "platform" / "serial8250", tty / "ttyS0" / "device");
    fs::create_directory_symlink(devices / "platform" / "serial8250", tty / "ttyS1" / "device");
    fs::create_directory(tty / "ttyACM10" / "device");
    // ttyS0 has a 16550A; ttyS1 is a placeholder with no UART behind it.
    std::ofstream(tty / "ttyS0" / "type") << "4\n";
    std::ofstream(tty / "ttyS1" / "type") << "0\n";

    auto ports = linux_tables::serial_ports_in(tty);
    ASSERT_TRUE(ports) << ports.error();
    EXPECT_THAT(*ports, ::testing::UnorderedElementsAre("/dev/ttyUSB0", "/dev/ttyS0", "/dev/ttyACM10"));

    auto missing = linux_tables::serial_ports_in(root / "nowhere");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    fs::remove_all(root);
}

}  // namespace
}  // namespace varlune::platform
