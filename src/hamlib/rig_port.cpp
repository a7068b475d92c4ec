/*
 * Reads the port type out of rigctld's capabilities text and checks a port text against that type.
 * Serial types ask the injected device check, network types must parse as host:port, and any other
 * type passes. The checks only test character classes and sizes; nothing here resolves a name or
 * opens a device.
 */
#include "hamlib/rig_port.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace varlune::hamlib {
namespace {

constexpr std::string_view PORT_TYPE_LABEL = "Port type:";

std::string_view trim_blanks(std::string_view text) {
    // The carriage return is a blank so that CRLF line endings are trimmed as well.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_port_number(std::string_view text) {
    // The length limit comes before stoi, so stoi never sees more than five digits. Digits only
    // means "+80" and " 80" fail. "65536" passes here and fails the range check; "0" fails too.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    const int value = std::stoi(std::string(text));
    return value >= 1 && value <= 65535;
}

bool is_host_name(std::string_view host) {
    // A leading hyphen would read like an option to a resolver's tools.
    return !host.empty() && host.front() != '-' && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == '_';
    });
}

bool is_bracketed_ipv6(std::string_view host) {
    // The shortest accepted host is "[::]", which has four characters.
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') {
        return false;
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    return inside.find(':') != std::string_view::npos && std::all_of(inside.begin(), inside.end(), [](unsigned char c) {
               return std::isxdigit(c) || c == ':' || c == '.';
           });
}

}  // namespace

std::string caps_port_type(std::string_view caps) {
    std::size_t start = 0;
    while (start < caps.size()) {
        // The last line ends at the text's end. start then moves past the size, which ends the
        // loop.
        const std::size_t end = std::min(caps.find('\n', start), caps.size());
        const std::string_view line = caps.substr(start, end - start);
        start = end + 1;
        // The label must open the line exactly and is case-sensitive, so an indented label is not
        // found.
        if (line.starts_with(PORT_TYPE_LABEL)) {
            return std::string(trim_blanks(line.substr(PORT_TYPE_LABEL.size())));
        }
    }
    return {};
}

RigPortType classify_port_type(std::string_view port_type) {
    if (port_type == "RS-232") {
        return RigPortType::Serial;
    }
    if (port_type == "Network link") {
        return RigPortType::Network;
    }
    return RigPortType::Other;
}

bool is_network_address(std::string_view text) {
    // The split is at the last colon. "[::1]:4532" gives the host "[::1]", while an unbracketed
    // "::1:4532" gives "::1", which neither host check accepts.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view host = text.substr(0, colon);
    return is_port_number(text.substr(colon + 1)) && (is_host_name(host) || is_bracketed_ipv6(host));
}

bool port_fits_model(RigPortType type, const std::string& com_port,
                     const std::function<bool(const std::string&)>& is_character_device) {
    switch (type) {
    // An empty text is refused without asking the device check.
    case RigPortType::Serial: return !com_port.empty() && is_character_device(com_port);
    case RigPortType::Network: return is_network_address(com_port);
    case RigPortType::Other: return true;
    }
    // Reached only by a value outside the three enumerators.
    return false;
}

std::string invalid_port_text(std::string_view com_port) {
    return fmt::format("Puerto no válido para este equipo: {}", com_port);
}

}  // namespace varlune::hamlib
