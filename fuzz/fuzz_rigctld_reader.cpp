// libFuzzer target: rigctld's answers as the host reads them. The input is
// split into reads of varying size (as a socket may deliver it) and read as
// answers of one to three lines until the stream ends or fails; every value
// line and status code must come out well-formed. The same bytes also go
// through the status-code parser, the frequency parser and lossy UTF-8
// decoding.
#include "common/utf8.hpp"
#include "hamlib/rigctld_protocol.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using namespace varlune::hamlib;
namespace utf8 = varlune::utf8;

// Hands out the input in chunks whose sizes come from the input itself.
class SplitSource final : public ByteSource {
public:
    SplitSource(std::string_view data, std::uint8_t seed) : m_data(data), m_seed(seed | 1) {}
    bool read_some(std::span<char> buffer, std::size_t& count, std::string& error) override {
        if (m_seed % 61 == 0 && m_data.size() < 4) {
            error = "simulated read failure";
            return false;
        }
        m_seed = static_cast<std::uint8_t>(m_seed * 37 + 11);
        std::size_t want = 1 + m_seed % 17;
        count = std::min({want, buffer.size(), m_data.size()});
        std::memcpy(buffer.data(), m_data.data(), count);
        m_data.remove_prefix(count);
        return true;
    }

private:
    std::string_view m_data;
    std::uint8_t m_seed;
};

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

    SplitSource source(body, control);
    LineReader reader(source);
    for (int answers = 0; answers < 64; ++answers) {
        const std::size_t lines = 1 + (control + answers) % 3;
        auto answer = read_answer(reader, lines);
        if (auto* values = std::get_if<std::vector<std::string>>(&answer)) {
            check(values->size() == lines);
            for (const std::string& value : *values) {
                check(utf8::is_valid(value));
                check(value.find('\n') == std::string::npos);
                check(trim_unicode_white_space(value) == value);
                check(!value.starts_with("RPRT"));
                (void)parse_frequency_hz(value);
            }
            continue;
        }
        const CatError& error = std::get<CatError>(answer);
        if (error.kind == CatError::Kind::Rprt) {
            check(!rprt_message(error.code).empty());
            continue;  // the connection stays in step after a status line
        }
        check(!error.message.empty());
        break;
    }

    const std::int32_t code = parse_rprt_code(body);
    check(code == RPRT_UNREADABLE || body.find_first_of("0123456789") != std::string_view::npos);
    if (auto hz = parse_frequency_hz(body)) {
        check(*hz == *hz);  // never NaN
    }
    check(utf8::is_valid(utf8::repair(body)));
    if (utf8::is_valid(body)) {
        check(utf8::repair(body) == body);
    }
    return 0;
}
