/*
 * Decodes one WSJT-X/JTDX datagram into a Decoded variant. decode_datagram checks the size, the
 * magic number and the header, then dispatches on the type to a read_ function. That function
 * chains FieldReader's need and maybe calls over one shared StreamReader. StreamReader does the
 * big-endian Qt reads and leaves its position unchanged on any failure. FieldReader turns a failed
 * required read into a Spanish error and a failed optional read into a quiet end of message, and
 * finish returns either the filled message or the DecodeError.
 */
#include "wsjtx/decoder.hpp"

#include "wsjtx/date_time.hpp"

#include <string>
#include <string_view>
#include <type_traits>

namespace varlune::wsjtx {
namespace {

// A QByteArray length of all ones marks a null string, not a length to read.
constexpr std::uint32_t NULL_LENGTH = 0xFFFFFFFF;

// Qt's data stream over a byte span. Every read either succeeds and moves on,
// or fails and leaves the position where it was, so that an optional field
// cut short at the end reads as absent.
class StreamReader {
public:
    explicit StreamReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool u8(std::uint8_t& out) {
        if (left() < 1) {
            return false;
        }
        out = m_bytes[m_pos++];
        return true;
    }
    bool boolean(bool& out) {
        std::uint8_t byte = 0;
        if (!u8(byte)) {
            return false;
        }
        out = byte != 0;
        return true;
    }
    bool u32(std::uint32_t& out) {
        std::uint64_t value = 0;
        if (!big_endian(4, value)) {
            return false;
        }
        out = static_cast<std::uint32_t>(value);
        return true;
    }
    bool i32(std::int32_t& out) {
        std::uint32_t value = 0;
        if (!u32(value)) {
            return false;
        }
        // The bit pattern is reinterpreted as two's complement: 0xFFFFFFFF gives -1.
        out = static_cast<std::int32_t>(value);
        return true;
    }
    bool u64(std::uint64_t& out) { return big_endian(8, out); }
    bool i64(std::int64_t& out) {
        std::uint64_t value = 0;
        if (!u64(value)) {
            return false;
        }
        out = static_cast<std::int64_t>(value);
        return true;
    }
    // A QByteArray: u32 length then the bytes; 0xFFFFFFFF is null.
    bool text(Text& out) {
        // The start is kept because the length can be readable while its bytes are not. The reset
        // then leaves the length unread too, so the field counts as absent as a whole.
        const std::size_t start = m_pos;
        std::uint32_t length = 0;
        if (!u32(length)) {
            return false;
        }
        if (length == NULL_LENGTH) {
            out.reset();
            return true;
        }
        if (left() < length) {
            m_pos = start;
            return false;
        }
        // The bytes are copied as sent, without any UTF-8 check. A length of 0 gives an empty
        // string, which stays distinct from null.
        out.emplace(reinterpret_cast<const char*>(m_bytes.data() + m_pos), length);
        m_pos += length;
        return true;
    }
    // Date, time and time spec, then the offset (spec 2) or the zone's id
    // (spec 3). `known_spec` is false for a spec byte above 3, whose layout
    // cannot be known. A null or out-of-range date-time reads as nullopt.
    bool date_time(std::optional<DateTime>& out, bool& known_spec) {
        // Each failure restores the start, so a date-time cut off anywhere reads as wholly absent.
        const std::size_t start = m_pos;
        known_spec = true;
        DateTime value;
        std::uint8_t spec = 0;
        if (!i64(value.julian_day) || !u32(value.ms_of_day) || !u8(spec)) {
            m_pos = start;
            return false;
        }
        // A spec above 3 has a tail of unknown length and cannot be skipped. It fails like a cut
        // field but clears known_spec, so the caller can report a distinct error.
        if (spec > static_cast<std::uint8_t>(DateTime::Spec::TimeZone)) {
            known_spec = false;
            m_pos = start;
            return false;
        }
        value.spec = static_cast<DateTime::Spec>(spec);
        if (value.spec == DateTime::Spec::OffsetFromUtc && !i32(value.offset_seconds)) {
            m_pos = start;
            return false;
        }
        if (value.spec == DateTime::Spec::TimeZone) {
            Text zone;
            if (!text(zone)) {
                m_pos = start;
                return false;
            }
            // A null zone id is stored as an empty string. fixed_zone_offset does not accept it,
            // so utc_text then gives nullopt.
            value.zone = zone.value_or("");
        }
        // The bytes are consumed even when the value is invalid, so the fields after it still line
        // up; only the value is dropped.
        if (is_valid(value)) {
            out = std::move(value);
        } else {
            out.reset();
        }
        return true;
    }

private:
    // Never underflows, since m_pos only advances after a check against left().
    std::size_t left() const { return m_bytes.size() - m_pos; }
    bool big_endian(std::size_t width, std::uint64_t& out) {
        if (left() < width) {
            return false;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Most significant byte first: bytes 00 00 01 02 give 258, so the result does not
            // depend on the host's byte order.
            value = (value << 8) | m_bytes[m_pos + i];
        }
        m_pos += width;
        out = value;
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// Type 5 and field "nombre" give "mensaje de tipo 5 cortado en el campo nombre".
std::string cut_in(std::uint32_t type, std::string_view field) {
    return "mensaje de tipo " + std::to_string(type) + " cortado en el campo " + std::string(field);
}

// Reads the required fields in order and then the optional tail, which ends
// quietly at the first field that is not there in full.
class FieldReader {
public:
    // Keeps a reference to the stream, so the stream must outlive the reader. Each read_ function
    // keeps both on its own stack.
    FieldReader(StreamReader& stream, std::uint32_t type) : m_stream(stream), m_type(type) {}

    // Required fields: the first one missing makes the datagram undecodable.
    template <typename T>
    FieldReader& need(std::string_view name, T& out) {
        // After the first error every further call does nothing. A whole chain can be written
        // without checks, and the first failing field names the error.
        if (!m_error.empty()) {
            return *this;
        }
        if (!read(out)) {
            // m_bad_spec is set only by a date-time read, so this text appears only when a
            // required date-time carried a spec above 3.
            m_error = m_bad_spec ? "especificación de hora desconocida en el campo " + std::string(name)
                                 : cut_in(m_type, name);
        }
        return *this;
    }
    // Optional fields: the first one missing ends the message.
    template <typename T>
    FieldReader& maybe(T& out) {
        // Once one optional field is missing, later ones are not read even if bytes follow,
        // because their offsets would no longer be known.
        if (!m_error.empty() || m_ended) {
            return *this;
        }
        // Members with reset() (Text and the std::optional fields) go through read_optional, so a
        // missing field leaves them nullopt. Any other type is read straight into place.
        if constexpr (requires { out.reset(); }) {
            if (!read_optional(out)) {
                m_ended = true;
            }
        } else {
            if (!read(out)) {
                m_ended = true;
            }
        }
        return *this;
    }
    const std::string& error() const { return m_error; }

private:
    bool read(Text& out) { return m_stream.text(out); }
    bool read(bool& out) { return m_stream.boolean(out); }
    bool read(std::uint32_t& out) { return m_stream.u32(out); }
    bool read(std::uint64_t& out) { return m_stream.u64(out); }
    // Recorded on each read so that need can tell an unknown spec from a cut datagram.
    bool read(std::optional<DateTime>& out) {
        bool known_spec = true;
        const bool ok = m_stream.date_time(out, known_spec);
        m_bad_spec = !known_spec;
        return ok;
    }
    template <typename T>
    bool read_optional(std::optional<T>& out) {
        // A Text is read directly, which keeps Qt's null string as nullopt. Other types are read
        // into a temporary, so out stays nullopt when the read fails.
        if constexpr (std::is_same_v<T, std::string>) {
            return m_stream.text(out);
        } else {
            T value{};
            if (!read(value)) {
                return false;
            }
            out = value;
            return true;
        }
    }
    bool read(std::uint8_t& out) { return m_stream.u8(out); }

    StreamReader& m_stream;
    std::uint32_t m_type;
    std::string m_error;
    bool m_ended = false;
    bool m_bad_spec = false;
};

template <typename T>
Decoded finish(T message, const FieldReader& fields) {
    if (!fields.error().empty()) {
        return DecodeError{fields.error()};
    }
    return message;
}

Decoded read_heartbeat(StreamReader& stream, Header header) {
    Heartbeat m;
    m.header = std::move(header);
    FieldReader f(stream, TYPE_HEARTBEAT);
    // Version and revision are optional: a heartbeat that ends after max_schema still decodes,
    // with both nullopt.
    f.need("máximo esquema", m.max_schema).maybe(m.version).maybe(m.revision);
    return finish(std::move(m), f);
}

Decoded read_status(StreamReader& stream, Header header) {
    Status m;
    m.header = std::move(header);
    FieldReader f(stream, TYPE_STATUS);
    // Everything up to dx_grid is required. The tail from tx_watchdog on stops quietly at the
    // first field that is cut off or absent.
    f.need("frecuencia", m.dial_frequency_hz)
        .need("modo", m.mode)
        .need("indicativo DX", m.dx_call)
        .need("reporte", m.report)
        .need("modo TX", m.tx_mode)
        .need("TX habilitado", m.tx_enabled)
        .need("transmitiendo", m.transmitting)
        .need("decodificando", m.decoding)
        .need("RX DF", m.rx_df)
        .need("TX DF", m.tx_df)
        .need("indicativo DE", m.de_call)
        .need("grid DE", m.de_grid)
        .need("grid DX", m.dx_grid)
        .maybe(m.tx_watchdog)
        .maybe(m.sub_mode)
        .maybe(m.fast_mode)
        .maybe(m.special_operation_mode)
        .maybe(m.frequency_tolerance)
        .maybe(m.tr_period)
        .maybe(m.configuration_name)
        .maybe(m.tx_message);
    return finish(std::move(m), f);
}

Decoded read_qso_logged(StreamReader& stream, Header header) {
    QsoLogged m;
    m.header = std::move(header);
    FieldReader f(stream, TYPE_QSO_LOGGED);
    // Field order follows the wire: time_off comes first, and time_on only after name.
    f.need("hora de fin", m.time_off)
        .need("indicativo DX", m.dx_call)
        .need("grid DX", m.dx_grid)
        .need("frecuencia TX", m.tx_frequency_hz)
        .need("modo", m.mode)
        .need("reporte enviado", m.report_sent)
        .need("reporte recibido", m.report_received)
        .need("potencia TX", m.tx_power)
        .need("comentarios", m.comments)
        .need("nombre", m.name)
        .need("hora de inicio", m.time_on)
        .maybe(m.operator_call)
        .maybe(m.my_call)
        .maybe(m.my_grid)
        .maybe(m.exchange_sent)
        .maybe(m.exchange_received)
        .maybe(m.propagation_mode);
    return finish(std::move(m), f);
}

Decoded read_logged_adif(StreamReader& stream, Header header) {
    LoggedAdif m;
    m.header = std::move(header);
    FieldReader f(stream, TYPE_LOGGED_ADIF);
    f.need("texto ADIF", m.adif);
    return finish(std::move(m), f);
}

std::string hex32(std::uint32_t value) {
    // Each of the eight nibbles, from the top one down, becomes one uppercase hex digit: 255 gives
    // "0x000000FF".
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) {
        out += DIGITS[(value >> shift) & 0xF];
    }
    return out;
}

}  // namespace

DecodeError oversized_datagram(std::size_t size) {
    return DecodeError{"datagrama de " + std::to_string(size) + " bytes, más que los " +
                       std::to_string(MAX_DATAGRAM_BYTES) + " admitidos"};
}

Decoded decode_datagram(std::span<const std::uint8_t> bytes) {
    // Checked before any read, so an oversized datagram costs nothing to parse.
    if (bytes.size() > MAX_DATAGRAM_BYTES) {
        return oversized_datagram(bytes.size());
    }
    StreamReader stream(bytes);
    std::uint32_t magic = 0;
    Header header;
    if (!stream.u32(magic)) {
        return DecodeError{"datagrama de " + std::to_string(bytes.size()) + " bytes, demasiado corto"};
    }
    // The received number is shown in hex in the error text.
    if (magic != MAGIC) {
        return DecodeError{"número mágico " + hex32(magic) + ", no es un mensaje de WSJT-X ni de JTDX"};
    }
    // The sender id belongs to the header; a null id is accepted and kept as nullopt.
    if (!stream.u32(header.schema) || !stream.u32(header.type) || !stream.text(header.id)) {
        return DecodeError{"encabezado cortado"};
    }
    if (header.schema == 0) {
        return DecodeError{"esquema 0 no válido"};
    }
    // Only the four used types have their bodies read. Any other type returns Ignored with its
    // header, whatever its body holds.
    switch (header.type) {
    case TYPE_HEARTBEAT: return read_heartbeat(stream, std::move(header));
    case TYPE_STATUS: return read_status(stream, std::move(header));
    case TYPE_QSO_LOGGED: return read_qso_logged(stream, std::move(header));
    case TYPE_LOGGED_ADIF: return read_logged_adif(stream, std::move(header));
    default: return Ignored{std::move(header)};
    }
}

}  // namespace varlune::wsjtx
