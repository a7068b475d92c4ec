// A text built in a fixed buffer without allocating, for the fault handlers
// (a signal handler, an unhandled-exception filter), where only
// async-signal-safe work is allowed: no heap, no locks, no locale. Text past
// the buffer's end is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace varlune::platform {

class FixedText {
public:
    void add(const char* s) { add(s, std::strlen(s)); }
    void add(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && m_len < sizeof m_buf; ++i) {
            m_buf[m_len++] = s[i];
        }
    }
    void add_char(char c) { add(&c, 1); }
    // "0x" and lower-case hexadecimal digits.
    void add_hex(std::uintptr_t v) {
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v != 0);
        add("0x");
        while (n > 0) {
            add_char(digits[--n]);
        }
    }
    // Decimal, with leading zeros up to `width` digits.
    void add_dec(long long v, int width = 0) {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long long u =
            negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        while (n < width) {
            digits[n++] = '0';
        }
        if (negative) {
            add_char('-');
        }
        while (n > 0) {
            add_char(digits[--n]);
        }
    }
    const char* data() const { return m_buf; }
    std::size_t size() const { return m_len; }

private:
    char m_buf[16384];
    std::size_t m_len = 0;
};

}  // namespace varlune::platform
