// The stand-in's ID tokens: only tokens signed with its own secret, unaltered
// and well formed, are accepted on Firestore and Functions calls.
#include <gtest/gtest.h>

#include <sodium.h>

#include "tokens.hpp"

namespace {

using localcloud::Json;

// Builds a 32-byte key by repeating one character, so two different fill characters give two
// different secrets.
std::string secret(char fill) { return std::string(32, fill); }

TEST(LocalcloudTokens, OnlyUnalteredTokensOfTheSameSecretVerify) {
    ASSERT_GE(sodium_init(), 0);
    const localcloud::TokenSigner signer(secret('k'));
    // The cases below treat the token as parts joined by dots: dot1 and dot2 are its first and
    // last dot, which lets a case replace the middle part while keeping the first part and the
    // signature as issued.
    const std::string token = signer.sign(Json{{"sub", "u-demo"}, {"exp", 4102444800}});
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');
    // A payload with other claims, encoded the same way; spliced between the original first part
    // and signature, it must fail verification.
    const std::string other_payload = localcloud::base64url_encode(R"({"sub":"u-admin","exp":4102444800})");

    struct Case {
        const char* what;
        std::string token;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"as issued", token, true},
        {"payload swapped", token.substr(0, dot1 + 1) + other_payload + token.substr(dot2), false},
        {"signature cut", token.substr(0, token.size() - 2), false},
        {"signature of another secret", localcloud::TokenSigner(secret('x')).sign(Json{{"sub", "u-demo"}}), false},
        {"two parts", token.substr(0, dot2), false},
        {"four parts", token + ".x", false},
        {"not base64", token.substr(0, dot1 + 1) + "***" + token.substr(dot2), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto claims = signer.verify(c.token);
        EXPECT_EQ(claims.has_value(), c.valid) << c.what;
        // Only a verified token yields claims, and the one token that verifies must carry the
        // subject it was signed with.
        if (claims) {
            EXPECT_EQ((*claims)["sub"], "u-demo");
        }
    }
}

TEST(LocalcloudTokens, RandomIdsHaveTheStoreForm) {
    ASSERT_GE(sodium_init(), 0);
    // Draws fifty ids because one id could pass by chance; each must be exactly 20 characters, all
    // from the 62 ASCII letters and digits.
    for (int i = 0; i < 50; ++i) {
        const auto id = localcloud::random_alnum(20);
        ASSERT_EQ(id.size(), 20u);
        EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos);
    }
}

}  // namespace
