// Which port text fits which rig model: rigctld's capabilities name the
// model's port type ("Port type: RS-232", "Network link", "None", …); a
// serial model needs an existing character device, a network model a
// host:port address. Other types take the text as it is. Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varlune::hamlib {

enum class RigPortType { Serial, Network, Other };

// The value of the capabilities' "Port type:" line, trimmed; empty without one.
std::string caps_port_type(std::string_view caps);

// "RS-232" is serial, "Network link" is network, anything else (including
// no line at all) is other.
RigPortType classify_port_type(std::string_view port_type);

// "host:port" with a port number 1 to 65535; the host is a name or IPv4
// address of letters, digits, dots, hyphens and underscores, or an IPv6
// address in brackets.
bool is_network_address(std::string_view text);

// Whether `com_port` fits a model of this port type. `is_character_device`
// answers whether a path names an existing character device.
bool port_fits_model(RigPortType type, const std::string& com_port,
                     const std::function<bool(const std::string&)>& is_character_device);

// "Puerto no válido para este equipo: {comPort}"
std::string invalid_port_text(std::string_view com_port);

}  // namespace varlune::hamlib
