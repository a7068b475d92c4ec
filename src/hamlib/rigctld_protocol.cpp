// rigctld's default protocol, independent of any socket.
#include "hamlib/rigctld_protocol.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace varlune::hamlib {
namespace {

// Implements the socket-free half of the rigctld protocol. LineReader pulls bytes from a
// ByteSource into a fixed buffer and cuts lines. read_answer reads one command's answer line by
// line and sorts each through classify_answer_line, which trims with the Unicode white-space
// helpers and reads status codes with parse_rprt_code. decode_at and previous_start let the trim
// walk UTF-8 from both ends. rprt_message and parse_frequency_hz turn codes and frequency answers
// into text and numbers.
constexpr std::string_view INVALID_UTF8 = "stream did not contain valid UTF-8";
constexpr std::string_view LINE_TOO_LONG = "línea de rigctld demasiado larga";

// Decodes the scalar value that starts at text[i] and its length in bytes.
// Meant for valid UTF-8; a broken sequence reads as one U+FFFD byte, which is
// not white space, so trimming stops there instead of reading out of bounds.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    // Length comes from the lead byte alone: below 0x80 one byte, 0xC0–0xDF two, 0xE0–0xEF three,
    // the rest four.
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1) {
        return lead;
    }
    // A continuation byte in lead position, or a sequence running past the text's end, reads as
    // one replacement byte.
    if ((lead & 0xC0) == 0x80 || i + length > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits (0x1F, 0x0F, 0x07 for 2, 3, 4 bytes); e.g. C2 A0
    // gives (0x02 << 6) | 0x20 = 0xA0, no-break space.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(k) & 0x3F);
    }
    return value;
}

// Start of the last scalar value that ends at `end` in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs end > 0; the trim loop only calls it while end > begin.
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        --i;
    }
    return i;
}

}  // namespace

LineReader::Result LineReader::read_line() {
    std::string line;
    for (;;) {
        // The buffer is refilled only once drained; a read failure drops any partial line gathered
        // so far.
        if (m_start == m_end) {
            std::size_t count = 0;
            std::string error;
            if (!m_source->read_some(std::span<char>(m_buffer.data(), m_buffer.size()), count, error)) {
                return {Status::Error, std::move(error)};
            }
            m_start = 0;
            m_end = count;
            // End of stream after a partial line returns that line without a line feed; only an
            // empty gather reports EndOfStream.
            if (count == 0) {
                if (line.empty()) {
                    return {Status::EndOfStream, {}};
                }
                break;
            }
        }
        const char* begin = m_buffer.data() + m_start;
        const char* stop = m_buffer.data() + m_end;
        const char* newline = std::find(begin, stop, '\n');
        const bool complete = newline != stop;
        const char* take_end = complete ? newline + 1 : stop;
        line.append(begin, take_end);
        m_start += static_cast<std::size_t>(take_end - begin);
        // Checked after each append, so the error comes once the line exceeds the limit; the rest
        // of that line stays for the next call.
        if (line.size() > MAX_LINE_BYTES) {
            return {Status::Error, std::string(LINE_TOO_LONG)};
        }
        if (complete) {
            break;
        }
    }
    // Validity is checked on the whole line, so a multibyte character split across two reads is
    // accepted.
    if (!utf8::is_valid(line)) {
        return {Status::Error, std::string(INVALID_UTF8)};
    }
    return {Status::Line, std::move(line)};
}

bool is_unicode_white_space(char32_t ch) {
    switch (ch) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return ch >= 0x2000 && ch <= 0x200A;
    }
}

std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_unicode_white_space(decode_at(text, begin, length))) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    // Walks back one character at a time and never below `begin`, so all-white text gives an empty
    // view.
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t length = 0;
        if (!is_unicode_white_space(decode_at(text, start, length))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::int32_t parse_rprt_code(std::string_view rest) {
    std::string_view text = trim_unicode_white_space(rest);
    // from_chars refuses a leading '+', so it is stripped here; "+-5" and a lone "+" are refused.
    // Example: " -1\n" trims to "-1" and gives -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') {
            return RPRT_UNREADABLE;
        }
    }
    std::int32_t code = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), code, 10);
    // Trailing bytes, an empty text or a value past 32 bits (e.g. "99999999999") all give
    // RPRT_UNREADABLE.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return RPRT_UNREADABLE;
    }
    return code;
}

AnswerLine classify_answer_line(std::string_view line) {
    std::string_view trimmed = trim_unicode_white_space(line);
    AnswerLine answer;
    // Any trimmed line starting with "RPRT" is a status; "RPRTX" gives RPRT_UNREADABLE.
    if (trimmed.starts_with("RPRT")) {
        answer.rprt = parse_rprt_code(trimmed.substr(4));
    } else {
        answer.value = std::string(trimmed);
    }
    return answer;
}

std::variant<std::vector<std::string>, CatError> read_answer(LineReader& reader, std::size_t expected_lines) {
    std::vector<std::string> lines;
    lines.reserve(expected_lines);
    for (std::size_t i = 0; i < expected_lines; ++i) {
        LineReader::Result read = reader.read_line();
        switch (read.status) {
        // Read failures and end of stream become message errors, and the lines read so far are
        // discarded.
        case LineReader::Status::Error: return CatError::from_message("Error leyendo de rigctld: " + read.text);
        case LineReader::Status::EndOfStream: return CatError::from_message("rigctld cerró la conexión (EOF)");
        case LineReader::Status::Line: break;
        }
        AnswerLine answer = classify_answer_line(read.text);
        // Even "RPRT 0" comes back as a CatError of kind Rprt with code 0.
        if (answer.rprt) {
            // A status line ends the answer; the lines still expected were
            // never sent.
            return CatError::from_rprt(*answer.rprt);
        }
        lines.push_back(std::move(answer.value));
    }
    return lines;
}

std::string_view rprt_message(std::int32_t code) {
    // Indexed by code + 20; the last row is for every code outside -20..0.
    static constexpr std::array<std::string_view, 21> TEXTS = {
        "el equipo no está encendido",                // -20
        "error de seguridad (password/crypto)",       // -19
        "función obsoleta",                           // -18
        "argumento fuera de dominio",                 // -17
        "VFO inválido",                               // -16
        "handle de rig nulo o puntero inválido",      // -15
        "colisión de bus de comunicación",            // -14
        "error de bus de comunicación",               // -13
        "VFO destino inaccesible",                    // -12
        "función no disponible",                      // -11
        "comando ejecutado pero argumento truncado",  // -10
        "comando rechazado por el equipo",            // -9
        "error de protocolo",                         // -8
        "error interno de Hamlib",                    // -7
        "error de I/O (Hamlib↔radio)",                // -6
        "timeout de comunicación (Hamlib↔radio)",     // -5
        "función no implementada",                    // -4
        "memoria insuficiente",                       // -3
        "configuración inválida",                     // -2
        "parámetro inválido",                         // -1
        "comando completado con éxito",               // 0
    };
    constexpr std::string_view UNDOCUMENTED = "código RPRT no documentado";
    // Widened to 64 bits so code + 20 cannot overflow; e.g. -5 gives index 15, while -999 gives
    // -979 and the shared text.
    const std::int64_t index = static_cast<std::int64_t>(code) + 20;
    if (index < 0 || index >= static_cast<std::int64_t>(TEXTS.size())) {
        return UNDOCUMENTED;
    }
    return TEXTS[static_cast<std::size_t>(index)];
}

std::optional<double> parse_frequency_hz(std::string_view line) {
    std::string_view text = line;
    // The same '+' handling as parse_rprt_code, but the line is not trimmed here, so surrounding
    // white space is refused.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be consumed; "14074000.000000" gives 14074000.0, and a value out of
    // double's range fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace varlune::hamlib
