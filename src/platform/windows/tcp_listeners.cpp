// Windows: listening sockets and their owning processes from the system's
// TCP tables (GetExtendedTcpTable, IPv4 and IPv6).
#include "platform/tcp_listeners.hpp"

#include "platform/windows/winsock.hpp"

#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace varlune::platform {
namespace {

// The table of listening sockets with owners for one address family; empty
// when it cannot be read.
std::vector<unsigned char> listener_table(ULONG family, bool& ok) {
    // The first call, with an empty buffer, only reports the size needed; the buffer is resized
    // and the call is retried up to four times, because the table may grow between calls. `ok`
    // tells an unreadable table from an empty one.
    std::vector<unsigned char> buffer;
    DWORD size = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                             TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (rc == NO_ERROR) {
            ok = true;
            return buffer;
        }
        if (rc != ERROR_INSUFFICIENT_BUFFER) {
            break;
        }
        buffer.resize(size);
    }
    ok = false;
    return {};
}

bool v4_takes_loopback(DWORD address_network_order) {
    const DWORD host = ntohl(address_network_order);
    return host == INADDR_ANY || (host >> 24) == 127;
}

// Takes ::, ::1, or an IPv4-mapped address ::ffff:127.x.y.z, whose first 12 bytes match `mapped`
// and whose 13th byte is 127.
bool v6_takes_loopback(const UCHAR address[16]) {
    static const UCHAR any[16] = {};
    static const UCHAR loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (std::memcmp(address, any, 16) == 0 || std::memcmp(address, loopback, 16) == 0) {
        return true;
    }
    // ::ffff:127.x.y.z
    static const UCHAR mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address, mapped, 12) == 0 && address[12] == 127;
}

}  // namespace

// Returns Unknown when neither table could be read, Nobody when no loopback listener is on the
// port, Process when every match is owned by `pid`, and Another when any match has another owner
// or `pid` is 0.
PortHolder loopback_port_holder(std::uint16_t port, std::uint32_t pid) {
    bool any_table = false;
    bool found = false;
    bool another = false;
    auto note = [&](DWORD owner) {
        found = true;
        if (pid == 0 || owner != pid) {
            another = true;
        }
    };
    bool ok = false;
    const auto v4 = listener_table(AF_INET, ok);
    if (ok) {
        any_table = true;
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& row = table->table[i];
            // dwLocalPort keeps the port in network byte order in its low 16 bits, so it is
            // narrowed before ntohs.
            if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && v4_takes_loopback(row.dwLocalAddr)) {
                note(row.dwOwningPid);
            }
        }
    }
    // `ok` is reused; listener_table sets it on every path.
    const auto v6 = listener_table(AF_INET6, ok);
    if (ok) {
        any_table = true;
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const auto& row = table->table[i];
            if (ntohs(static_cast<u_short>(row.dwLocalPort)) == port && v6_takes_loopback(row.ucLocalAddr)) {
                note(row.dwOwningPid);
            }
        }
    }
    if (!any_table) {
        return PortHolder::Unknown;
    }
    if (!found) {
        return PortHolder::Nobody;
    }
    return another ? PortHolder::Another : PortHolder::Process;
}

}  // namespace varlune::platform
