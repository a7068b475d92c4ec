// Signed tokens and random identifiers: HS256 JWTs under the stand-in's own
// secret (ID tokens and the Google test tokens of the sign-in page), random
// refresh tokens and ids, and the hashing under which refresh tokens are kept.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "values.hpp"

namespace localcloud {

std::string base64url_encode(std::string_view bytes);
std::expected<std::string, std::string> base64url_decode(std::string_view text);

// Random text of `length` characters from A–Z, a–z, 0–9 (uniform).
std::string random_alnum(std::size_t length);
// `bytes` random bytes, base64url-encoded.
std::string random_token(std::size_t bytes);
std::string sha256_hex(std::string_view text);

class TokenSigner {
public:
    // `secret` is 32 raw bytes.
    explicit TokenSigner(std::string secret);
    std::string sign(const Json& claims) const;
    // The claims of a well-formed token with a valid signature; expiry is the
    // caller's check.
    std::expected<Json, std::string> verify(std::string_view token) const;

private:
    std::string m_secret;
};

}  // namespace localcloud
