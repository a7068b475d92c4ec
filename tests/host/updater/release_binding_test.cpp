// What a release signature's trusted comment must say: exactly the offered
// version, newer than the running one, and this platform.
#include "signing_support.hpp"

#include "updater/release_binding.hpp"

#include <gtest/gtest.h>

namespace varlune::updater {
namespace {

TEST(ReleaseBinding, TheCommentMustNameTheOfferedNewerVersionForThisPlatform) {
    const struct {
        const char* comment;
        const char* manifest_version;
        const char* running_version;
        bool bound;
    } cases[] = {
        {"Varlune Logger 0.1.4 linux-x86_64", "0.1.4", "0.1.3", true},
        {"Varlune Logger 1.0.0-rc.1 linux-x86_64", "1.0.0-rc.1", "0.9.9", true},
        {"Varlune Logger 0.1.4+build.7 linux-x86_64", "0.1.4+build.7", "0.1.3", true},
        // An older or the same release offered under a newer manifest version.
        {"Varlune Logger 0.1.2 linux-x86_64", "0.1.4", "0.1.3", false},
        {"Varlune Logger 0.1.3 linux-x86_64", "0.1.4", "0.1.3", false},
        // Downgrades, even when comment and manifest agree.
        {"Varlune Logger 0.1.2 linux-x86_64", "0.1.2", "0.1.3", false},
        {"Varlune Logger 0.1.3 linux-x86_64", "0.1.3", "0.1.3", false},
        {"Varlune Logger 0.1.3-rc.1 linux-x86_64", "0.1.3-rc.1", "0.1.3", false},
        // Another platform, or the manifest key for the platform.
        {"Varlune Logger 0.1.4 windows-x86_64", "0.1.4", "0.1.3", false},
        {"Varlune Logger 0.1.4 linux-x86_64-run", "0.1.4", "0.1.3", false},
        // Only the exact form.
        {"Varlune Logger 0.1.4 linux-x86_64 ", "0.1.4", "0.1.3", false},
        {"varlune logger 0.1.4 linux-x86_64", "0.1.4", "0.1.3", false},
        {"Varlune Logger v0.1.4 linux-x86_64", "0.1.4", "0.1.3", false},
        {"Varlune Logger 0.1.4 e2e", "0.1.4", "0.1.3", false},
        {"", "0.1.4", "0.1.3", false},
        // The build metadata is part of the offered version's text.
        {"Varlune Logger 0.1.4 linux-x86_64", "0.1.4+build.7", "0.1.3", false},
    };
    for (const auto& c : cases) {
        const auto bound = check_release_binding(c.comment, c.manifest_version, c.running_version, "linux-x86_64");
        EXPECT_EQ(bound.has_value(), c.bound)
            << '"' << c.comment << "\" as " << c.manifest_version << " over " << c.running_version;
    }
    EXPECT_EQ(release_comment("0.1.4", "linux-x86_64"), "Varlune Logger 0.1.4 linux-x86_64");
#ifdef _WIN32
    EXPECT_EQ(running_platform(), "windows-x86_64");
#else
    EXPECT_EQ(running_platform(), "linux-x86_64");
#endif
}

TEST(ReleaseBinding, TheCommentCountsOnlyWhenItsSignatureHolds) {
    testing::MinisignKey key("binding");
    const std::string signature = key.sign("instalador", false, "Varlune Logger 0.1.4 linux-x86_64");
    EXPECT_TRUE(check_signed_release(key.public_key_line(), signature, "0.1.4", "0.1.3", "linux-x86_64"));

    // The same signature with its comment edited to name a newer version.
    std::string edited = signature;
    edited.replace(edited.find("0.1.4"), 5, "0.1.9");
    const auto refused = check_signed_release(key.public_key_line(), edited, "0.1.9", "0.1.3", "linux-x86_64");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "trusted comment signature does not match");

    testing::MinisignKey other("other");
    EXPECT_FALSE(check_signed_release(other.public_key_line(), signature, "0.1.4", "0.1.3", "linux-x86_64"));
}

}  // namespace
}  // namespace varlune::updater
