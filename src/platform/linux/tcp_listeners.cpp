// Linux: listening sockets from /proc/net/tcp{,6}, matched to a process by
// the socket inodes among its descriptors (/proc/<pid>/fd).
#include "platform/tcp_listeners.hpp"
#include "platform/linux/system_tables.hpp"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace varlune::platform {
namespace {

// Compared as text against the state column of each table row.
constexpr std::string_view STATE_LISTEN = "0A";

// A local address of the tables ("0100007F" for 127.0.0.1, 32 hex digits for
// IPv6, each 32-bit word in host byte order on little-endian machines) that
// takes loopback connections: 127.0.0.0/8, 0.0.0.0, ::, ::1 or ::ffff:127.x.
bool takes_loopback(std::string_view hex) {
    // The first address byte is stored last, so "7F" at offset 6 matches any 127.x.x.x. "00000000"
    // is the IPv4 wildcard.
    if (hex.size() == 8) {
        return hex == "00000000" || hex.substr(6, 2) == "7F";
    }
    if (hex.size() == 32) {
        // All zeros is the IPv6 wildcard; the other string is ::1 in the table's stored word
        // order.
        if (hex == std::string(32, '0') || hex == "00000000000000000000000001000000") {
            return true;
        }
        // ::ffff:a.b.c.d is words 0, 0, 0xffff0000 (as stored), then the IPv4 word.
        return hex.substr(0, 24) == "0000000000000000FFFF0000" && hex.substr(30, 2) == "7F";
    }
    return false;
}

// `ok` reports only whether the file opened. An unopened file yields empty text, which
// listening_inodes reads as having no entries.
std::string read_all(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

namespace linux_tables {

std::vector<unsigned long> listening_inodes(std::string_view proc_net_table, std::uint16_t port) {
    std::vector<unsigned long> inodes;
    std::istringstream lines{std::string(proc_net_table)};
    std::string line;
    // The first line is the column heading. An empty table fails here and the loop below never
    // runs.
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode …
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        // Rows with fewer than ten fields are skipped. The inode is the tenth field.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              inode)) {
            continue;
        }
        const auto colon = local.find(':');
        if (state != STATE_LISTEN || colon == std::string::npos) {
            continue;
        }
        unsigned long local_port = 0;
        try {
            // The port is hexadecimal after the colon: "0100007F:1F90" gives 8080. Non-numeric
            // text throws and the row is skipped.
            local_port = std::stoul(local.substr(colon + 1), nullptr, 16);
        } catch (const std::exception&) {
            continue;
        }
        if (local_port == port && takes_loopback(std::string_view(local).substr(0, colon))) {
            inodes.push_back(inode);
        }
    }
    return inodes;
}

}  // namespace linux_tables

// Both tables are read so that IPv4 and IPv6 listeners count alike. The inodes found are then
// looked for among the socket links in the process's descriptor folder.
PortHolder loopback_port_holder(std::uint16_t port, std::uint32_t pid) {
    std::vector<unsigned long> inodes;
    bool any_table = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        bool ok = false;
        const std::string text = read_all(table, ok);
        // Unknown only when neither table opened. A system without tcp6 still answers from tcp
        // alone.
        any_table = any_table || ok;
        const auto found = linux_tables::listening_inodes(text, port);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    if (!any_table) {
        return PortHolder::Unknown;
    }
    if (inodes.empty()) {
        return PortHolder::Nobody;
    }
    std::set<unsigned long> owned;
    std::error_code ec;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // The error-code forms end the walk quietly when the folder cannot be read. `owned` then stays
    // empty, and every listener counts as another program's.
    for (std::filesystem::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(it->path(), link_ec).string();
        if (!link_ec && target.starts_with("socket:[") && target.ends_with(']')) {
            try {
                // "socket:[" is 8 characters, so for "socket:[12345]" (14 characters) substr(8, 5)
                // takes "12345".
                owned.insert(std::stoul(target.substr(8, target.size() - 9)));
            } catch (const std::exception&) {
            }
        }
    }
    // A single listener inode missing from `owned` is enough to answer Another.
    for (const unsigned long inode : inodes) {
        if (!owned.contains(inode)) {
            return PortHolder::Another;
        }
    }
    return PortHolder::Process;
}

}  // namespace varlune::platform
