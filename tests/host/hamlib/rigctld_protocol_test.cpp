// rigctld's protocol without sockets: line reading across chunk boundaries,
// status lines, status texts, frequencies and band labels.
#include "hamlib/rigctld_protocol.hpp"
#include "hamlib/cat_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

namespace varlune::hamlib {
namespace {

// Hands out the given chunks one read at a time, then end of stream (or a
// failure, when `failure` is set).
class ChunkSource final : public ByteSource {
public:
    // An empty `failure` means that once the chunks run out, reads report a clean end of stream.
    explicit ChunkSource(std::deque<std::string> chunks, std::string failure = {})
        : m_chunks(std::move(chunks)), m_failure(std::move(failure)) {}
    // Gives at most one chunk per call, trimmed to the buffer size, with any rest kept for the
    // next call. This imitates short socket reads. End of stream is true with count 0; a failure
    // is false with the error text set.
    bool read_some(std::span<char> buffer, std::size_t& count, std::string& error) override {
        if (m_chunks.empty()) {
            if (!m_failure.empty()) {
                error = m_failure;
                return false;
            }
            count = 0;
            return true;
        }
        std::string& chunk = m_chunks.front();
        count = std::min(buffer.size(), chunk.size());
        std::copy_n(chunk.data(), count, buffer.data());
        chunk.erase(0, count);
        if (chunk.empty()) {
            m_chunks.pop_front();
        }
        return true;
    }

private:
    std::deque<std::string> m_chunks;
    std::string m_failure;
};

using Answer = std::variant<std::vector<std::string>, CatError>;

// A fresh source and LineReader per call, so no buffered bytes carry from one case to the next.
Answer answer_of(std::deque<std::string> chunks, std::size_t lines, std::string failure = {}) {
    ChunkSource source(std::move(chunks), std::move(failure));
    LineReader reader(source);
    return read_answer(reader, lines);
}

TEST(ReadAnswer, ValueAndStatusLines) {
    struct Case {
        const char* name;
        std::deque<std::string> chunks;
        std::size_t lines;
        Answer expected;
    };
    using Lines = std::vector<std::string>;
    // A status line ends the answer even before the requested count is reached. Codes that are
    // malformed, signed twice, followed by text or outside 32 bits map to RPRT_UNREADABLE, while
    // INT32_MIN itself is read as is. Only the exact upper-case "RPRT" marks a status.
    const Case cases[] = {
        {"LF", {"14074000\n"}, 1, Lines{"14074000"}},
        {"CR LF", {"14074000\r\n"}, 1, Lines{"14074000"}},
        {"split across reads", {"140", "74000\r", "\nUS", "B\n2400\n"}, 1, Lines{"14074000"}},
        {"two lines of m", {"USB\n2400\n"}, 2, Lines{"USB", "2400"}},
        {"last line without line feed", {"USB\n2400"}, 2, Lines{"USB", "2400"}},
        {"empty line counts", {"\nUSB\n"}, 2, Lines{"", "USB"}},
        {"unicode blanks trimmed", {"\xC2\xA0 USB\xE2\x80\x83\n"}, 1, Lines{"USB"}},
        {"status ends the answer", {"RPRT -11\n"}, 2, CatError::from_rprt(-11)},
        {"status after a value line", {"USB\nRPRT -5\n"}, 2, CatError::from_rprt(-5)},
        {"status zero is a status", {"RPRT 0\n"}, 1, CatError::from_rprt(0)},
        {"status with plus sign", {"RPRT +3\n"}, 1, CatError::from_rprt(3)},
        {"status indented", {"  RPRT -1\r\n"}, 1, CatError::from_rprt(-1)},
        {"status alone", {"RPRT\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"status with a letter", {"RPRT x\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"status glued to a letter", {"RPRTx\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"status beyond 32 bits", {"RPRT 2147483648\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"status at the 32-bit minimum", {"RPRT -2147483648\n"}, 1, CatError::from_rprt(INT32_MIN)},
        {"status with two signs", {"RPRT +-5\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"status with trailing text", {"RPRT -5 timeout\n"}, 1, CatError::from_rprt(RPRT_UNREADABLE)},
        {"lower case is a value", {"rprt -1\n"}, 1, Lines{"rprt -1"}},
        {"EOF before the line", {}, 1, CatError::from_message("rigctld cerró la conexión (EOF)")},
        {"EOF before the second line", {"USB\n"}, 2, CatError::from_message("rigctld cerró la conexión (EOF)")},
        {"invalid UTF-8",
         {"US\xFF\n"},
         1,
         CatError::from_message("Error leyendo de rigctld: stream did not contain valid UTF-8")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_of(c.chunks, c.lines), c.expected) << c.name;
    }
}

TEST(ReadAnswer, ReadFailureKeepsTheSourceText) {
    // After "US" the chunks run out and the read fails. The source's text is kept, with the "Error
    // leyendo de rigctld: " prefix added.
    EXPECT_EQ(answer_of({"US"}, 1, "Connection timed out (os error 110)"),
              Answer(CatError::from_message("Error leyendo de rigctld: Connection timed out (os error 110)")));
}

// The bytes after the first line stay buffered in the reader, so the second read_answer is served
// without another read from the source.
TEST(LineReader, KeepsWhatFollowsALineForTheNextRead) {
    // The whole answer of "f" and "m" arrives in one read.
    ChunkSource source({"14074000\nUSB\n2400\n"});
    LineReader reader(source);
    EXPECT_EQ(read_answer(reader, 1), Answer(std::vector<std::string>{"14074000"}));
    EXPECT_EQ(read_answer(reader, 2), Answer(std::vector<std::string>{"USB", "2400"}));
}

TEST(LineReader, LinesLongerThanTheBufferAndThanTheLimit) {
    // A line of three buffers plus 5 bytes still comes back whole. read_line keeps the line feed,
    // unlike read_answer.
    const std::string long_line(3 * LineReader::READ_BUFFER_SIZE + 5, 'a');
    ChunkSource source({long_line + "\nnext\n"});
    LineReader reader(source);
    EXPECT_EQ(reader.read_line().text, long_line + "\n");
    EXPECT_EQ(reader.read_line().text, "next\n");

    // MAX_LINE_BYTES + 1 bytes with no line feed exceed the limit, so the read ends with
    // Status::Error instead of growing without bound.
    ChunkSource endless({std::string(LineReader::MAX_LINE_BYTES + 1, 'a')});
    LineReader endless_reader(endless);
    EXPECT_EQ(endless_reader.read_line().status, LineReader::Status::Error);
}

TEST(RprtMessage, EveryDocumentedCodeAndTheRest) {
    // Codes 0 through -20 each have their own text. Positive codes, anything below -20,
    // RPRT_UNREADABLE and both 32-bit extremes fall back to the undocumented-code text.
    const std::pair<std::int32_t, std::string_view> rows[] = {
        {0, "comando completado con éxito"},
        {-1, "parámetro inválido"},
        {-2, "configuración inválida"},
        {-3, "memoria insuficiente"},
        {-4, "función no implementada"},
        {-5, "timeout de comunicación (Hamlib↔radio)"},
        {-6, "error de I/O (Hamlib↔radio)"},
        {-7, "error interno de Hamlib"},
        {-8, "error de protocolo"},
        {-9, "comando rechazado por el equipo"},
        {-10, "comando ejecutado pero argumento truncado"},
        {-11, "función no disponible"},
        {-12, "VFO destino inaccesible"},
        {-13, "error de bus de comunicación"},
        {-14, "colisión de bus de comunicación"},
        {-15, "handle de rig nulo o puntero inválido"},
        {-16, "VFO inválido"},
        {-17, "argumento fuera de dominio"},
        {-18, "función obsoleta"},
        {-19, "error de seguridad (password/crypto)"},
        {-20, "el equipo no está encendido"},
        {1, "código RPRT no documentado"},
        {5, "código RPRT no documentado"},
        {-21, "código RPRT no documentado"},
        {RPRT_UNREADABLE, "código RPRT no documentado"},
        {INT32_MIN, "código RPRT no documentado"},
        {INT32_MAX, "código RPRT no documentado"},
    };
    for (const auto& [code, text] : rows) {
        EXPECT_EQ(rprt_message(code), text) << code;
    }
}

TEST(ParseFrequency, AcceptsDecimalNumbersOnly) {
    // A sign, fraction or exponent is accepted, and so is a negative value. Empty text, unit
    // suffixes, a double sign, nan, inf, an overflowing exponent and hex are all rejected.
    const std::pair<std::string_view, std::optional<double>> rows[] = {
        {"14074000", 14074000.0},
        {"14074000.5", 14074000.5},
        {"+7074000", 7074000.0},
        {"1.4074e7", 14074000.0},
        {"-1", -1.0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"14074000Hz", std::nullopt},
        {"+-5", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"1e999", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(parse_frequency_hz(text), expected) << text;
    }
}

TEST(CatBandForFrequency, BandEdgesAndGaps) {
    // Band edges are inclusive: 1,800,000 and 14,350,000 Hz are inside. One Hz above 14.35 MHz, or
    // half a Hz above 29.7 MHz, is out. Gaps such as 5,460,000 Hz, zero, NaN and 144.3 MHz read as
    // "Fuera de banda".
    const std::pair<double, std::string_view> rows[] = {
        {1'799'999, "Fuera de banda"},
        {1'800'000, "160m"},
        {2'000'000, "160m"},
        {3'500'000, "80m"},
        {4'000'000, "80m"},
        {5'250'000, "60m"},
        {5'351'500, "60m"},
        {5'450'000, "60m"},
        {5'460'000, "Fuera de banda"},
        {7'074'000, "40m"},
        {10'136'000, "30m"},
        {14'074'000, "20m"},
        {14'350'000, "20m"},
        {14'350'001, "Fuera de banda"},
        {18'100'000, "17m"},
        {21'074'000, "15m"},
        {24'915'000, "12m"},
        {28'000'000, "10m"},
        {29'700'000, "10m"},
        {29'700'000.5, "Fuera de banda"},
        {50'313'000, "6m"},
        {54'000'000, "6m"},
        {144'300'000, "Fuera de banda"},
        {0, "Fuera de banda"},
        {std::numeric_limits<double>::quiet_NaN(), "Fuera de banda"},
    };
    for (const auto& [hz, band] : rows) {
        EXPECT_EQ(cat_band_for_frequency(hz), band) << hz;
    }
}

}  // namespace
}  // namespace varlune::hamlib
