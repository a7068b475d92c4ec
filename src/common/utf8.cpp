#include "common/utf8.hpp"

namespace varlune::utf8 {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

struct Sequence {
    std::size_t length;  // bytes that belong to it: the whole sequence, or its maximal valid prefix
    bool complete;       // a whole well-formed sequence
};

// The sequence at bytes[i], read by Unicode's table of well-formed byte
// sequences: the allowed range of the second byte depends on the lead byte
// (which excludes overlong forms, surrogates and values past U+10FFFF);
// later bytes are always 80..BF. An ill-formed part is at least one byte.
Sequence sequence_at(std::string_view bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    std::size_t k = 1;
    while (k < length && i + k < bytes.size()) {
        const unsigned char next = at(i + k);
        if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) {
            break;
        }
        ++k;
    }
    return {k, k == length};
}

}  // namespace

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence s = sequence_at(bytes, i);
        if (!s.complete) {
            return false;
        }
        i += s.length;
    }
    return true;
}

std::string repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Sequence s = sequence_at(bytes, i);
        if (s.complete) {
            out.append(bytes.substr(i, s.length));
        } else {
            out.append(REPLACEMENT);
        }
        i += s.length;
    }
    return out;
}

}  // namespace varlune::utf8
