// Signature verification against key pairs and signatures made by the real
// minisign tool, both signature algorithms, and every kind of tampering.
#include "signing_support.hpp"

#include "build_settings.hpp"
#include "updater/minisign.hpp"

#include <sodium.h>

namespace varlune::updater {

// base64 is declared in signing_support.hpp and defined here. libsodium needs a successful
// sodium_init before its other calls, so the tests stop rather than encode with an uninitialised
// library.
std::string testing::base64(const std::string& text) {
    if (sodium_init() < 0) {
        std::abort();
    }
    // sodium_base64_ENCODED_LEN counts the NUL that sodium_bin2base64 writes. For a 3-byte text
    // the buffer is 4 characters plus the NUL, 5 in all, and the resize below trims it back to 4.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

namespace {

using testing::base64;
using testing::bytes_of;
using testing::MinisignKey;

const std::string INSTALLER = "#!/bin/sh\necho installer\n";

// Changes one character of line `line` (0-based) of a signature file at
// `column` to another character that keeps it Base64 or text.
std::string flip(std::string file, int line, std::size_t column) {
    // After `line` iterations, start indexes the first character of line `line`, because each find
    // skips past the next newline.
    std::size_t start = 0;
    for (int i = 0; i < line; ++i) {
        start = file.find('\n', start) + 1;
    }
    char& c = file[start + column];
    // Mapping 'A' to 'B' and anything else to 'A' always changes the character. Either letter
    // leaves the line decodable, so the refusal comes from the check itself and not from decoding.
    c = c == 'A' ? 'B' : 'A';
    return file;
}

TEST(Minisign, PublicKeyIsReadFromEveryForm) {
    const MinisignKey key("forms");
    // One error string serves all three reads, so the assertion shows only the last failure's
    // message.
    std::string error;
    const auto from_line = read_public_key(key.public_key_line(), error);
    const auto from_file = read_public_key(key.public_key_file(), error);
    const auto from_base64 = read_public_key(base64(key.public_key_file()), error);
    ASSERT_TRUE(from_line && from_file && from_base64) << error;
    EXPECT_EQ(from_line->key, from_file->key);
    EXPECT_EQ(from_line->key_id, from_file->key_id);
    EXPECT_EQ(from_line->key, from_base64->key);

    // The setting's Base64 text is 152 characters for most keys, fewer when
    // minisign's comment writes the key id without its leading zeros (about
    // one key in 256): both are read.
    const std::string short_comment = "untrusted comment: minisign public key 1A2B\n" + key.public_key_line() + "\n";
    // This guards the premise of the case: the text really is shorter than 152 characters, so a
    // reader that only took the usual length could not pass the next check.
    ASSERT_LT(base64(short_comment).size(), 152u);
    const auto from_short = read_public_key(base64(short_comment), error);
    ASSERT_TRUE(from_short) << error;
    EXPECT_EQ(from_short->key, from_line->key);
}

TEST(Minisign, VerifiesWhatTheToolSignedAndRefusesTampering) {
    const MinisignKey key("main");
    const MinisignKey other("other");
    // The same data is signed twice, once prehashed ("ED") and once as "Ed" over the data itself;
    // both must verify.
    const std::string prehashed = key.sign(INSTALLER, false);
    const std::string legacy = key.sign(INSTALLER, true);
    std::string tampered_file = INSTALLER;
    // Flipping the lowest bit of byte 3 changes one byte of the file and keeps its length.
    tampered_file[3] ^= 0x01;

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        bool valid;
        std::string error;
    };
    const Case cases[] = {
        {"ED (prehashed) signature", prehashed, INSTALLER, true, ""},
        {"Ed (legacy) signature", legacy, INSTALLER, true, ""},
        {"Base64 form of the signature file", base64(prehashed), INSTALLER, true, ""},
        {"signed with another key", other.sign(INSTALLER, false), INSTALLER, false,
         "signature was made with another key"},
        {"one byte of the file changed, ED", prehashed, tampered_file, false, "signature does not match the file"},
        {"one byte of the file changed, Ed", legacy, tampered_file, false, "signature does not match the file"},
        {"empty file instead", prehashed, "", false, "signature does not match the file"},
        // Column 20 lies inside the 64 signature bytes of line 2.
        {"signature bytes changed", flip(prehashed, 1, 20), INSTALLER, false, "signature does not match the file"},
        {"trusted comment changed", flip(prehashed, 2, 17), INSTALLER, false,
         "trusted comment signature does not match"},
        {"global signature changed", flip(prehashed, 3, 10), INSTALLER, false,
         "trusted comment signature does not match"},
        {"algorithm tag changed", flip(prehashed, 1, 1), INSTALLER, false, "unsupported signature algorithm"},
        {"key id changed", flip(prehashed, 1, 5), INSTALLER, false, "signature was made with another key"},
        {"three lines only", prehashed.substr(0, prehashed.rfind('\n', prehashed.size() - 2) + 1), INSTALLER, false,
         "signature file does not have four lines"},
        {"not Base64 at all", "%%%%", INSTALLER, false, "signature is not Base64"},
        {"empty signature", "", INSTALLER, false, "signature file does not have four lines"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Every case is verified against the "main" key's bare public key line, as the build
        // compiles it in.
        const bool ok = verify_download(key.public_key_line(), c.signature, bytes_of(c.data), error);
        EXPECT_EQ(ok, c.valid) << c.name << ": " << error;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(Minisign, TheCompiledInLocalKeyMatchesTheRepositoryTestKey) {
    // This applies only to the local profile, where the compiled-in key must accept a signature
    // made now with the repository's test key pair. The signature is passed in Base64, as a
    // manifest carries it.
    if (!settings::IS_LOCAL_PROFILE) {
        GTEST_SKIP() << "production builds carry the release key";
    }
    const std::filesystem::path keys = std::filesystem::path(VARLUNE_SOURCE_DIR) / "keys";
    const MinisignKey repository(keys / "test-update.pub", keys / "test-update.key");
    const std::string signature = repository.sign(INSTALLER, false);
    std::string error;
    EXPECT_TRUE(
        verify_download(std::string(settings::UPDATE_PUBLIC_KEY), base64(signature), bytes_of(INSTALLER), error))
        << error;
}

TEST(Minisign, MalformedPublicKeysAreRefused) {
    // The refused texts are: empty, a short Base64 text, text that is not Base64, a comment line
    // with no key line, and a comment line followed by a short key line.
    const char* cases[] = {"", "RWQ=", "not a key", "untrusted comment: x\n", "untrusted comment: x\nRWQ=\n"};
    for (const char* text : cases) {
        std::string error;
        EXPECT_FALSE(read_public_key(text, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace varlune::updater
