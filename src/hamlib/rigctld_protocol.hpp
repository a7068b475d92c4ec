// The pure side of rigctld's default (non-extended) protocol: a buffered line
// reader over any byte source, reading the answer to one command (value lines
// or one "RPRT <code>" status line), Hamlib status texts and frequency
// parsing. No sockets here: the network client feeds it a socket, tests and
// the fuzzer feed it bytes. Uses only the standard library (the fuzzer is
// built with a compiler that lacks std::expected).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varlune::hamlib {

// Where a LineReader gets its bytes.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to buffer.size() bytes into buffer. Sets `count` (0 = end of
    // stream) and returns true, or sets `error` to the failure's text and
    // returns false.
    virtual bool read_some(std::span<char> buffer, std::size_t& count, std::string& error) = 0;
};

// Reads lines through a fixed buffer of READ_BUFFER_SIZE bytes. What is
// buffered beyond the line just read stays for the next call.
class LineReader {
public:
    static constexpr std::size_t READ_BUFFER_SIZE = 8192;
    // A line longer than this is a read failure rather than unbounded memory.
    static constexpr std::size_t MAX_LINE_BYTES = 1 << 20;

    enum class Status { Line, EndOfStream, Error };
    struct Result {
        Status status = Status::Line;
        // Line: the bytes up to and including the line feed (no line feed at
        // the end of the stream), valid UTF-8. Error: the failure's text.
        std::string text;
    };

    explicit LineReader(ByteSource& source) : m_source(&source) {}

    Result read_line();

private:
    ByteSource* m_source;
    std::array<char, READ_BUFFER_SIZE> m_buffer{};
    std::size_t m_start = 0;
    std::size_t m_end = 0;
};

// The failure of one exchange with rigctld.
struct CatError {
    enum class Kind { Message, Rprt };
    Kind kind = Kind::Message;
    std::string message;    // Kind::Message: text for the operator
    std::int32_t code = 0;  // Kind::Rprt: Hamlib status code (-999: unreadable)

    static CatError from_message(std::string text) { return {Kind::Message, std::move(text), 0}; }
    static CatError from_rprt(std::int32_t status) { return {Kind::Rprt, {}, status}; }
    bool operator==(const CatError&) const = default;
};

// The status code of a status line whose text after "RPRT" is `rest`.
inline constexpr std::int32_t RPRT_UNREADABLE = -999;

// True when `ch` (a Unicode scalar value) has the White_Space property.
bool is_unicode_white_space(char32_t ch);
// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_white_space(std::string_view text);

// Reads `rest` (what follows "RPRT", untrimmed) as a signed 32-bit decimal
// number with an optional sign; anything else, or an overflow, gives
// RPRT_UNREADABLE.
std::int32_t parse_rprt_code(std::string_view rest);

// One answer line as rigctld sent it (valid UTF-8, line feed included):
// a status line when, trimmed, it begins with the bytes "RPRT".
struct AnswerLine {
    std::string value;                 // the trimmed line, when not a status
    std::optional<std::int32_t> rprt;  // the status code, when a status line
};
AnswerLine classify_answer_line(std::string_view line);

// Reads the answer to one command: `expected_lines` value lines, or a
// status line (which ends the answer at once, code 0 included), or a read
// failure. An empty line counts as a value line.
std::variant<std::vector<std::string>, CatError> read_answer(LineReader& reader, std::size_t expected_lines);

// Spanish text of a Hamlib status code; codes outside -20..0 share one text.
std::string_view rprt_message(std::int32_t code);

// The frequency answer of "f" in hertz: a decimal floating-point number
// (optional sign, fraction, exponent). Non-finite values ("nan", "inf")
// are refused: they are no frequency and would not survive JSON.
std::optional<double> parse_frequency_hz(std::string_view line);

}  // namespace varlune::hamlib
