// libFuzzer target: one UDP datagram of WSJT-X or JTDX as the listener reads
// it. Decoding must never crash or read outside the input, must give the same
// answer twice, and every decoded message must turn into an event payload
// that writes as strict JSON (its texts valid UTF-8).
#include "wsjtx/decoder.hpp"
#include "wsjtx/message_json.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

using namespace varlune::wsjtx;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> bytes(data, data + size);
    const Decoded decoded = decode_datagram(bytes);
    check(decoded == decode_datagram(bytes));
    if (size > MAX_DATAGRAM_BYTES) {
        check(std::holds_alternative<DecodeError>(decoded));
    }
    std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_constructible_v<Message, T>) {
                const auto payload = message_to_json(Message(value));
                // Strict writing throws on invalid UTF-8; it must not.
                const std::string text = payload.dump();
                check(!text.empty() && text.front() == '{');
            } else if constexpr (std::is_same_v<T, DecodeError>) {
                check(!value.reason.empty());
            }
        },
        decoded);
    return 0;
}
