/*
 * Checks minisign signatures with libsodium. Keys and signature files are accepted as text or as a
 * single Base64 line holding the whole file, and are parsed into fixed-size byte arrays.
 * verify_signature checks the Ed25519 signature over the data, over its BLAKE2b hash for the
 * prehashed form, and then the global signature that binds the trusted comment. verify_download
 * runs the key, signature and data steps in that order and stops at the first failure.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace varlune::updater {
namespace {

constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void ensure_sodium() {
    // sodium_init returns 0 or 1 when the library is ready and a negative value only on failure,
    // so calling this before every use is harmless.
    if (sodium_init() < 0) {
        std::abort();
    }
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    ensure_sodium();
    // An upper bound on the decoded size: 56 characters allow 42 + 3 = 45 bytes, and the buffer is
    // shrunk to the real length afterwards.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Spaces, tabs and line breaks inside the text are skipped; requiring end to reach the end of
    // the text rejects any trailing bytes that are not Base64.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Splits on line feeds and strips one trailing carriage return from each line. A final line
    // feed adds no empty line, but blank lines before it do: "a\n\n" gives {"a", ""}.
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        text = text.substr(nl + 1);
    }
    return lines;
}

bool looks_like_text_file(std::string_view text) { return text.find('\n') != std::string_view::npos; }

// The text form of a file that may come Base64-encoded as a whole.
std::optional<std::string> file_text(std::string_view text) {
    // Any text with a line feed is taken as the file itself; a text without one must be Base64 of
    // the whole file.
    if (looks_like_text_file(text)) {
        return std::string(text);
    }
    auto decoded = base64_decode(text);
    if (!decoded) {
        return std::nullopt;
    }
    return std::string(decoded->begin(), decoded->end());
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& to, const std::vector<std::uint8_t>& from, std::size_t offset) {
    std::memcpy(to.data(), from.data() + offset, N);
}

std::optional<MinisignPublicKey> key_from_line(std::string_view line) {
    auto bytes = base64_decode(line);
    // The decoded line must be 42 bytes starting with the algorithm bytes 'E','d'; the key id is
    // copied from offset 2 and the key from offset 10.
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
        return std::nullopt;
    }
    MinisignPublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

}  // namespace

std::optional<MinisignPublicKey> read_public_key(std::string_view text, std::string& error) {
    if (!looks_like_text_file(text)) {
        // The key line alone decodes to exactly the 42 key bytes.
        if (auto key = key_from_line(text)) {
            // A single line that does not decode as a key falls through and is tried as a
            // Base64-encoded whole file.
            return key;
        }
    }
    const auto file = file_text(text);
    if (!file) {
        error = "public key is not Base64";
        return std::nullopt;
    }
    const auto lines = split_lines(*file);
    if (lines.size() < 2) {
        error = "public key file has no key line";
        return std::nullopt;
    }
    auto key = key_from_line(lines[1]);
    if (!key) {
        error = "public key line is not an Ed25519 minisign key";
        return std::nullopt;
    }
    return key;
}

std::optional<MinisignSignature> read_signature(std::string_view text, std::string& error) {
    const auto file = file_text(text);
    if (!file) {
        error = "signature is not Base64";
        return std::nullopt;
    }
    auto lines = split_lines(*file);
    // Trailing blank lines are dropped so that a file ending in a blank line still counts four
    // lines.
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.size() != 4) {
        error = "signature file does not have four lines";
        return std::nullopt;
    }
    const auto first = base64_decode(lines[1]);
    // The 74 bytes hold the algorithm in bytes 0 to 1, the key id from offset 2, and the signature
    // from offset 10 to the end.
    if (!first || first->size() != 74) {
        error = "signature line is not 74 Base64-encoded bytes";
        return std::nullopt;
    }
    MinisignSignature signature;
    const char a = static_cast<char>((*first)[0]);
    const char b = static_cast<char>((*first)[1]);
    // "Ed" signs the data itself; "ED" signs its BLAKE2b hash, which verify_signature recomputes.
    if (a == 'E' && b == 'd') {
        signature.prehashed = false;
    } else if (a == 'E' && b == 'D') {
        signature.prehashed = true;
    } else {
        error = "unsupported signature algorithm";
        return std::nullopt;
    }
    copy_into(signature.key_id, *first, 2);
    copy_into(signature.signature, *first, 10);
    // The trusted comment is kept without its prefix, because the global signature covers only the
    // text after it.
    if (!lines[2].starts_with(TRUSTED_PREFIX)) {
        error = "third line is not a trusted comment";
        return std::nullopt;
    }
    signature.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    const auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) {
        error = "global signature is not 64 Base64-encoded bytes";
        return std::nullopt;
    }
    copy_into(signature.global_signature, *global, 0);
    return signature;
}

bool verify_signature(const MinisignPublicKey& key, const MinisignSignature& signature,
                      std::span<const std::uint8_t> data, std::string& error) {
    ensure_sodium();
    if (signature.key_id != key.key_id) {
        error = "signature was made with another key";
        return false;
    }
    int verified = -1;
    if (signature.prehashed) {
        // The hash uses the largest generichash output with no key, so it must match the hash the
        // signer computed in the same way.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
    }
    if (verified != 0) {
        error = "signature does not match the file";
        return false;
    }
    // A valid data signature is not enough on its own: the trusted comment must also verify, so it
    // cannot be swapped for another.
    return verify_trusted_comment(key, signature, error);
}

bool verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& signature, std::string& error) {
    ensure_sodium();
    if (signature.key_id != key.key_id) {
        error = "signature was made with another key";
        return false;
    }
    // The global message is the raw signature bytes followed by the trusted comment text, with
    // nothing between them.
    std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                    key.key.data()) != 0) {
        error = "trusted comment signature does not match";
        return false;
    }
    return true;
}

bool verify_download(std::string_view public_key_text, std::string_view signature_text,
                     std::span<const std::uint8_t> data, std::string& error) {
    // Each step writes its own reason to error, so the caller sees the first failure: key, then
    // signature format, then the match itself.
    const auto key = read_public_key(public_key_text, error);
    if (!key) {
        return false;
    }
    const auto signature = read_signature(signature_text, error);
    if (!signature) {
        return false;
    }
    return verify_signature(*key, *signature, data, error);
}

}  // namespace varlune::updater
