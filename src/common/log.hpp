// The host's logging facade: any thread may call it. Records below the info
// level are rejected before their message is formatted (use the VLOG_* macros
// or check `enabled` first). Where lines go is decided by the sink installed
// at start-up (main/log_file.hpp); until then records go nowhere.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace varlune::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr std::string_view TARGET_HOST = "varlune_desktop";
inline constexpr std::string_view TARGET_HAMLIB = "varlune_desktop::hamlib";

// Where kept records are written. Implementations must be thread-safe.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Installs the process-wide sink (start-up, before any other service starts).
void install_sink(std::shared_ptr<Sink> sink);
// The filter is info for every source: error, warn and info are kept.
constexpr bool enabled(Level level) { return level <= Level::Info; }
// Writes one record when its level passes the filter.
void write(Level level, std::string_view target, std::string_view message);

std::string_view level_name(Level level);

}  // namespace varlune::log

// Format-and-write macros: the arguments are not evaluated or formatted when
// the level is filtered out.
#define VLOG_AT(level, target, ...)                                           \
    do {                                                                      \
        if (::varlune::log::enabled(level)) {                                 \
            ::varlune::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
        }                                                                     \
    } while (0)
#define VLOG_ERROR(target, ...) VLOG_AT(::varlune::log::Level::Error, target, __VA_ARGS__)
#define VLOG_WARN(target, ...) VLOG_AT(::varlune::log::Level::Warn, target, __VA_ARGS__)
#define VLOG_INFO(target, ...) VLOG_AT(::varlune::log::Level::Info, target, __VA_ARGS__)
#define VLOG_DEBUG(target, ...) VLOG_AT(::varlune::log::Level::Debug, target, __VA_ARGS__)
