// The logging facade: forwards kept records to the installed sink.
#include "common/log.hpp"

#include <atomic>

namespace varlune::log {
namespace {
// Shared ownership keeps a sink alive while another thread writes through it.
std::atomic<std::shared_ptr<Sink>>& sink_slot() {
    static std::atomic<std::shared_ptr<Sink>> slot;
    return slot;
}
}  // namespace

void install_sink(std::shared_ptr<Sink> sink) { sink_slot().store(std::move(sink)); }

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level)) {
        return;
    }
    if (auto sink = sink_slot().load()) {
        sink->write(level, target, message);
    }
}

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "INFO";
}

}  // namespace varlune::log
