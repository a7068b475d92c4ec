// The log facade's level filter: error, warn and info are kept, and a
// filtered record's message is never formatted.
#include "common/log.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace varlune::log;

TEST(LogLevelFilter, KeepsErrorWarnInfoOnly) {
    EXPECT_TRUE(enabled(Level::Error));
    EXPECT_TRUE(enabled(Level::Warn));
    EXPECT_TRUE(enabled(Level::Info));
    EXPECT_FALSE(enabled(Level::Debug));
    EXPECT_FALSE(enabled(Level::Trace));
}

TEST(LogLevelFilter, FilteredRecordsAreNotFormatted) {
    int formatted = 0;
    auto expensive = [&] {
        ++formatted;
        return std::string("x");
    };
    VLOG_DEBUG(TARGET_HOST, "{}", expensive());
    EXPECT_EQ(formatted, 0);
}
