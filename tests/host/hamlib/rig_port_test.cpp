// Which port texts fit which rig model, by the port type of rigctld's
// capabilities.
#include "hamlib/rig_port.hpp"
#include "rig_test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace varlune::hamlib {
namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(test::fixture(name));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RigPort, PortTypeComesFromTheCapabilitiesLine) {
    EXPECT_EQ(caps_port_type(read_fixture("caps_serial_rig.txt")), "RS-232");
    const struct {
        std::string caps;
        std::string type;
        RigPortType kind;
    } cases[] = {
        {"Model name:\tDummy\nPort type:\tNone\nWrite delay: 0mS\n", "None", RigPortType::Other},
        {"Port type:\tNetwork link\r\n", "Network link", RigPortType::Network},
        {"Port type: RS-232", "RS-232", RigPortType::Serial},
        {"Port type:\tUSB\n", "USB", RigPortType::Other},
        {"Model name:\tX\nPTT type:\tNone\n", "", RigPortType::Other},
        // Only a line that begins with the label counts.
        {"Comment: Port type: RS-232\nPort type:\tNone\n", "None", RigPortType::Other},
        {"Port type:\trs-232\n", "rs-232", RigPortType::Other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(caps_port_type(c.caps), c.type) << c.caps;
        EXPECT_EQ(classify_port_type(caps_port_type(c.caps)), c.kind) << c.caps;
    }
}

TEST(RigPort, ShapesOfPortTextByPortType) {
    // Character devices of this table: the two names below only.
    const auto devices = [](const std::string& path) { return path == "/dev/ttyUSB0" || path == "/dev/pts/3"; };
    const struct {
        RigPortType type;
        std::string port;
        bool fits;
    } cases[] = {
        {RigPortType::Serial, "/dev/ttyUSB0", true},
        {RigPortType::Serial, "/dev/pts/3", true},
        {RigPortType::Serial, "/dev/ttyUSB9", false},  // no such device
        {RigPortType::Serial, "COM3", false},
        {RigPortType::Serial, "localhost:4532", false},
        {RigPortType::Serial, "", false},
        {RigPortType::Network, "localhost:4532", true},
        {RigPortType::Network, "192.168.1.20:4533", true},
        {RigPortType::Network, "rig-shack.local:50001", true},
        {RigPortType::Network, "[::1]:4532", true},
        {RigPortType::Network, "[fe80::1]:65535", true},
        {RigPortType::Network, "localhost", false},        // no port
        {RigPortType::Network, "localhost:", false},       // empty port
        {RigPortType::Network, ":4532", false},            // no host
        {RigPortType::Network, "localhost:0", false},      // port out of range
        {RigPortType::Network, "localhost:65536", false},  // port out of range
        {RigPortType::Network, "localhost:45x2", false},
        {RigPortType::Network, "-oProxy=x:4532", false},
        {RigPortType::Network, "host name:4532", false},
        {RigPortType::Network, "::1:4532", false},  // IPv6 needs brackets
        {RigPortType::Network, "[::1]", false},
        {RigPortType::Network, "/dev/ttyUSB0", false},
        {RigPortType::Network, "COM3", false},
        // Other port types take the text as it is, as the dummy rig does.
        {RigPortType::Other, "COM3", true},
        {RigPortType::Other, "", true},
        {RigPortType::Other, "/dev/ttyUSB9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(port_fits_model(c.type, c.port, devices), c.fits)
            << "type " << static_cast<int>(c.type) << " port '" << c.port << "'";
    }
}

TEST(RigPort, RefusalText) { EXPECT_EQ(invalid_port_text("COM3"), "Puerto no válido para este equipo: COM3"); }

}  // namespace
}  // namespace varlune::hamlib
