// libFuzzer target: the writer of every reply and event that goes to the page.
// The input becomes a JSON value with arbitrary bytes in its texts and keys,
// odd numbers and nesting; the writer must never throw, and what it writes
// must read back as JSON under the strict UTF-8 rules.
#include "common/reply_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

// Hands out the fuzzer input byte by byte; once it is used up every read gives 0, so build then
// returns null and text an empty string, which bounds the recursion.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool empty() const { return m_pos >= m_size; }
    std::uint8_t next() { return empty() ? 0 : m_data[m_pos++]; }
    std::string text() {
        // Length 0 to 23, cut short when the input runs out.
        const std::size_t n = next() % 24;
        std::string s;
        for (std::size_t i = 0; i < n && !empty(); ++i) {
            s.push_back(static_cast<char>(next()));
        }
        return s;
    }
    double number() {
        std::uint64_t bits = 0;
        // The first byte goes highest; missing bytes read as zero.
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | next();
        }
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);  // any pattern: NaN, infinities, subnormals
        return d;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// One byte picks one of nine kinds; containers hold up to five members and nest at most 17 levels
// before falling back to text.
Json build(Bytes& in, int depth) {
    switch (in.next() % 9) {
    case 0: return nullptr;
    case 1: return in.next() % 2 == 0;
    case 2: return static_cast<std::int64_t>(in.number());
    // Values just under the uint64 maximum, beyond any int64.
    case 3: return std::numeric_limits<std::uint64_t>::max() - in.next();
    case 4: return in.number();
    case 5: return in.text();
    case 6:
    case 7: {
        if (depth > 16) {
            return in.text();
        }
        const bool object = in.next() % 2 == 0;
        Json j = object ? Json::object() : Json::array();
        const int n = in.next() % 6;
        for (int i = 0; i < n && !in.empty(); ++i) {
            if (object) {
                // A repeated key overwrites the earlier member.
                j[in.text()] = build(in, depth + 1);
            } else {
                j.push_back(build(in, depth + 1));
            }
        }
        return j;
    }
    default: return Json::binary({in.next(), in.next()});
    }
}

// Wraps the text as a JSON string and dumps it strictly, which throws on invalid UTF-8; a NUL byte
// also fails.
bool strict_valid(const std::string& text) {
    try {
        (void)Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
        return text.find('\0') == std::string::npos;
    } catch (const Json::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const Json value = build(in, 0);

    const varlune::ReplyText reply = varlune::write_value_reply(value);
    // A successful reply must parse; parse without exceptions returns a discarded value on
    // failure.
    if (reply.ok && Json::parse(reply.text, nullptr, false).is_discarded()) {
        std::abort();
    }
    // A failed reply must still be strict UTF-8.
    if (!reply.ok && !strict_valid(reply.text)) {
        std::abort();
    }
    const std::string payload = varlune::write_event_payload(value);
    if (Json::parse(payload, nullptr, false).is_discarded()) {
        std::abort();
    }

    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    // Raw input bytes as an error message must still give a failed, non-empty, strict reply.
    const varlune::ReplyText error = varlune::write_error_reply(raw);
    if (error.ok || error.text.empty() || !strict_valid(error.text)) {
        std::abort();
    }
    return 0;
}
