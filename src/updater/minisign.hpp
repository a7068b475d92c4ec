// minisign public keys and signature files, and the check of a download
// against them with Ed25519 (libsodium). Reading and checking are pure apart
// from libsodium; any thread may call them.
//
// Public key: a free comment line, then Base64 of "Ed" + 8-byte key id +
// 32-byte Ed25519 key. Signature file: a free comment line; Base64 of a
// 2-byte algorithm ("Ed": the data is signed; "ED": its BLAKE2b-512 hash is)
// + 8-byte key id + 64-byte signature; "trusted comment: " + text; Base64 of
// the 64-byte global signature over the first signature and that text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varlune::updater {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false;  // algorithm "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key line alone ("RW…"), the two-line key file, or the Base64
// encoding of that file (the form a manifest-style setting carries).
// On failure gives nullopt and sets `error`.
std::optional<MinisignPublicKey> read_public_key(std::string_view text, std::string& error);

// Accepts the four-line signature file or its Base64 encoding (the form an
// update manifest carries).
std::optional<MinisignSignature> read_signature(std::string_view text, std::string& error);

// True when the signature was made by `key` and its trusted comment is
// intact (the global signature over the file signature and the comment);
// needs no data. Otherwise false with the reason in `error`.
bool verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature, std::string& error);

// True when the signature was made by `key` over `data` and its trusted
// comment is intact; otherwise false with the reason in `error`.
bool verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> data, std::string& error);

// Reads the key and the signature and verifies `data`: the whole check of a
// download.
bool verify_download(std::string_view public_key_text, std::string_view signature_text,
                     std::span<const std::uint8_t> data, std::string& error);

}  // namespace varlune::updater
