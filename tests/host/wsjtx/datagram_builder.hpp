// Builds WSJT-X datagrams byte by byte, as Qt's data stream writes them
// (big-endian), so that tests can state exactly what a sender put on the
// wire, including what a real sender never would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::wsjtx::test {

class Datagram {
public:
    Datagram& u8(std::uint8_t v) {
        m_bytes.push_back(v);
        return *this;
    }
    Datagram& boolean(bool v) { return u8(v ? 1 : 0); }
    Datagram& u32(std::uint32_t v) { return be(v, 4); }
    Datagram& i32(std::int32_t v) { return be(static_cast<std::uint32_t>(v), 4); }
    Datagram& u64(std::uint64_t v) { return be(v, 8); }
    Datagram& i64(std::int64_t v) { return be(static_cast<std::uint64_t>(v), 8); }
    // A Qt utf8 string: u32 length and the bytes.
    Datagram& utf8(std::string_view text) {
        u32(static_cast<std::uint32_t>(text.size()));
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        return *this;
    }
    // Qt's null string.
    Datagram& null() { return u32(0xFFFFFFFF); }
    Datagram& raw(std::string_view bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A QDateTime: Julian day, milliseconds since midnight, time spec.
    Datagram& date_time(std::int64_t julian_day, std::uint32_t ms, std::uint8_t spec) {
        return i64(julian_day).u32(ms).u8(spec);
    }
    Datagram& utc(std::int64_t julian_day, std::uint32_t ms) { return date_time(julian_day, ms, 1); }
    // Magic, schema, type and sender id.
    Datagram& header(std::uint32_t type, std::string_view id = "WSJT-X", std::uint32_t schema = 2) {
        return u32(0xADBCCBDA).u32(schema).u32(type).utf8(id);
    }
    // Drops the last `n` bytes (a datagram cut short).
    Datagram& cut(std::size_t n) {
        m_bytes.resize(m_bytes.size() - n);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    Datagram& be(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            m_bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return *this;
    }

    std::vector<std::uint8_t> m_bytes;
};

// Julian day numbers used in the tests.
inline constexpr std::int64_t JD_2024_05_01 = 2460432;
// 13:45:07.123 and 13:46:00.000 in milliseconds since midnight.
inline constexpr std::uint32_t MS_134507_123 = ((13 * 60 + 45) * 60 + 7) * 1000 + 123;
inline constexpr std::uint32_t MS_134600 = (13 * 60 + 46) * 60 * 1000;

// A full WSJT-X QSO Logged up to (not including) the given field count of
// the optional tail: 0 ends after time on, 3 after my grid (JTDX), 6 is a
// whole current message.
inline Datagram qso_logged(std::string_view id, std::uint32_t schema, std::uint8_t spec, int tail_fields) {
    Datagram d;
    d.header(5, id, schema)
        .date_time(JD_2024_05_01, MS_134600, spec)       // time off
        .utf8("EA4XYZ")                                  // DX call
        .utf8("IN80")                                    // DX grid
        .u64(14'074'000)                                 // TX frequency
        .utf8("FT8")                                     // mode
        .utf8("-10")                                     // report sent
        .utf8("-07")                                     // report received
        .utf8("100")                                     // TX power
        .utf8("")                                        // comments
        .utf8("Juan")                                    // name
        .date_time(JD_2024_05_01, MS_134507_123, spec);  // time on
    const char* tail[] = {"", "QZ1DEM", "GF05", "", "", ""};
    for (int i = 0; i < tail_fields; ++i) {
        d.utf8(tail[i]);
    }
    return d;
}

}  // namespace varlune::wsjtx::test
