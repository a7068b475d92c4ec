// rigctld over TCP: every exchange goes through rigctld_exchange.
#include "hamlib/rigctld_client.hpp"

#include <fmt/format.h>

#include <cstddef>

namespace varlune::hamlib {

// Opens a loopback TCP connection to rigctld and runs one command exchange on it. The socket is
// duplicated when it opens: the original writes each command line unbuffered, and the duplicate
// sits behind the ReadSide's LineReader, which read_answer drains.
bool RigctldConnection::ReadSide::read_some(std::span<char> buffer, std::size_t& count, std::string& error) {
    auto n = stream.read_some(std::as_writable_bytes(buffer));
    if (!n) {
        error = n.error();
        return false;
    }
    count = *n;
    return true;
}

std::expected<RigctldConnection, std::string> open_rigctld_connection(std::uint16_t port) {
    auto stream = platform::TcpStream::connect_loopback(port, RIGCTLD_CONNECT_TIMEOUT);
    if (!stream) {
        return std::unexpected(fmt::format("No se pudo conectar con rigctld: {}", stream.error()));
    }
    // Without the time-outs a silent rigctld would only make reads slower to
    // fail; the connection is still usable, so failures here are ignored.
    (void)stream->set_receive_timeout(RIGCTLD_RECEIVE_TIMEOUT);
    (void)stream->set_send_timeout(RIGCTLD_SEND_TIMEOUT);
    // The reader gets its own descriptor, so the writer and the buffered read side each hold one;
    // if duplication fails, the error is returned and no connection is handed out.
    auto reader = stream->duplicate();
    if (!reader) {
        return std::unexpected(fmt::format("No se pudo preparar la conexión con rigctld: {}", reader.error()));
    }
    // The ReadSide is put on the heap before the connection is built, so its LineReader's
    // reference to it survives later moves of the connection.
    return RigctldConnection(std::move(*stream), std::make_unique<RigctldConnection::ReadSide>(std::move(*reader)));
}

std::expected<std::vector<std::string>, CatError> rigctld_exchange(RigctldConnection& connection,
                                                                   std::string_view command, std::size_t lines) {
    std::string line;
    line.reserve(command.size() + 1);
    line.append(command);
    line.push_back('\n');
    // The command and its line feed go out in one write_all; a failed write returns at once and
    // nothing is read.
    auto written = connection.m_writer.write_all(std::as_bytes(std::span<const char>(line.data(), line.size())));
    if (!written) {
        return std::unexpected(CatError::from_message(fmt::format("Error escribiendo a rigctld: {}", written.error())));
    }
    // Bytes buffered during earlier exchanges stay in this reader, so answer lines that arrived
    // beyond a previous exchange's count are read here first.
    auto answer = read_answer(connection.m_read_side->reader, lines);
    if (auto* error = std::get_if<CatError>(&answer)) {
        return std::unexpected(std::move(*error));
    }
    return std::move(std::get<std::vector<std::string>>(answer));
}

}  // namespace varlune::hamlib
