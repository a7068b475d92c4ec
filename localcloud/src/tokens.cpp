// Tokens and random values (see tokens.hpp).
#include "tokens.hpp"

#include <stdexcept>

#include <sodium.h>

namespace localcloud {

// The reported length counts the NUL that sodium_bin2base64 writes, hence the trim below: 3 input
// bytes need 5, leaving 4 characters.
std::string base64url_encode(std::string_view bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::expected<std::string, std::string> base64url_decode(std::string_view text) {
    // Decoding never yields more bytes than there are input characters, so text.size() is room
    // enough; len then gives the real size.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0) {
        return std::unexpected("invalid base64url");
    }
    out.resize(len);
    return out;
}

std::string random_alnum(std::size_t length) {
    static constexpr std::string_view CHARS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // randombytes_uniform(62) gives an unbiased index, so each of the 62 characters is equally
        // likely; a length of 0 gives "".
        out += CHARS[randombytes_uniform(static_cast<std::uint32_t>(CHARS.size()))];
    }
    return out;
}

std::string random_token(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // Since no padding is added, 32 random bytes, for example, become 43 characters.
    return base64url_encode(raw);
}

std::string sha256_hex(std::string_view text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    // The buffer holds two hex characters per byte plus the NUL sodium_bin2hex writes, and the
    // string stops at that NUL, so the result is 64 lowercase hex characters.
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

TokenSigner::TokenSigner(std::string secret) : m_secret(std::move(secret)) {
    // Only exactly 32 raw bytes are accepted; anything else throws, so a 64-character hex form of
    // a key is rejected too.
    if (m_secret.size() != crypto_auth_hmacsha256_KEYBYTES) {
        throw std::invalid_argument("token secret must be 32 bytes");
    }
}

std::string TokenSigner::sign(const Json& claims) const {
    // The claims are dumped compactly in insertion order, and the MAC covers the ASCII text
    // header.payload.
    const std::string head = base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(claims.dump());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(head.data()), head.size(),
                           reinterpret_cast<const unsigned char*>(m_secret.data()));
    return head + "." + base64url_encode(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

std::expected<Json, std::string> TokenSigner::verify(std::string_view token) const {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    // Exactly two dots are required: "a.b.c" passes, while "a.b" and "a.b.c.d" do not. With no
    // first dot, second stays npos as well.
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return std::unexpected("malformed token");
    }
    const auto mac = base64url_decode(token.substr(second + 1));
    if (!mac || mac->size() != crypto_auth_hmacsha256_BYTES) {
        return std::unexpected("malformed signature");
    }
    const auto signed_part = token.substr(0, second);
    // The MAC is checked over the received text before the payload is decoded or parsed; the
    // header is covered by it but never read.
    if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac->data()),
                                      reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                      reinterpret_cast<const unsigned char*>(m_secret.data())) != 0) {
        return std::unexpected("bad signature");
    }
    const auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
    if (!payload) {
        return std::unexpected("malformed payload");
    }
    try {
        // Parse failures throw and are caught below, and a well-signed array or scalar payload is
        // still refused.
        Json claims = Json::parse(*payload);
        if (!claims.is_object()) {
            return std::unexpected("payload is not an object");
        }
        return claims;
    } catch (const Json::exception&) {
        return std::unexpected("payload is not JSON");
    }
}

}  // namespace localcloud
