// The host's TCP client of rigctld: one connection on the loopback interface
// and the exchange of one command line for a known number of answer lines.
// A connection has one owner at a time and no lock of its own.
#pragma once

#include "hamlib/rigctld_protocol.hpp"
#include "platform/tcp_client.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::hamlib {

inline constexpr std::chrono::milliseconds RIGCTLD_CONNECT_TIMEOUT{800};
inline constexpr std::chrono::milliseconds RIGCTLD_RECEIVE_TIMEOUT{4000};
inline constexpr std::chrono::milliseconds RIGCTLD_SEND_TIMEOUT{700};

// One open TCP connection to rigctld: the socket for unbuffered writes and a
// duplicate of it behind a buffered line reader. Move-only; destroying it
// closes both descriptors.
class RigctldConnection {
public:
    RigctldConnection(RigctldConnection&&) noexcept = default;
    RigctldConnection& operator=(RigctldConnection&&) noexcept = default;
    ~RigctldConnection() = default;

private:
    friend std::expected<RigctldConnection, std::string> open_rigctld_connection(std::uint16_t port);
    friend std::expected<std::vector<std::string>, CatError> rigctld_exchange(RigctldConnection& connection,
                                                                              std::string_view command,
                                                                              std::size_t lines);

    // The reader's source and the reader live on the heap so that moving
    // the connection keeps the reader's pointer to its source valid.
    struct ReadSide final : ByteSource {
        explicit ReadSide(platform::TcpStream s) : stream(std::move(s)), reader(*this) {}
        bool read_some(std::span<char> buffer, std::size_t& count, std::string& error) override;

        platform::TcpStream stream;
        LineReader reader;
    };

    RigctldConnection(platform::TcpStream writer, std::unique_ptr<ReadSide> read_side)
        : m_writer(std::move(writer)), m_read_side(std::move(read_side)) {}

    platform::TcpStream m_writer;
    std::unique_ptr<ReadSide> m_read_side;
};

// Connects to 127.0.0.1:`port` within 800 ms and sets the 4 s receive and
// 700 ms send time-outs. Nothing is sent. Error: "No se pudo conectar con
// rigctld: {}" or "No se pudo preparar la conexión con rigctld: {}".
std::expected<RigctldConnection, std::string> open_rigctld_connection(std::uint16_t port);

// Sends `command` and a line feed, then reads `lines` answer lines (trimmed,
// in order), unless a "RPRT" status line or a failure ends the answer first.
std::expected<std::vector<std::string>, CatError> rigctld_exchange(RigctldConnection& connection,
                                                                   std::string_view command, std::size_t lines);

}  // namespace varlune::hamlib
