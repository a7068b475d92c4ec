// Cutting a pipe's bytes into lines, for the standard-error capture of every
// OS. Internal to src/platform/.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlune::platform {

// Hands `on_line` each whole line of `pending` (without its LF, and without a
// CR before it: Windows' text mode writes CR LF) and keeps the unfinished
// rest. The rest goes out as a line of its own when `flush` is set (the pipe
// closed) or when it grows past 64 KiB, so a writer that never ends a line
// cannot grow it without bound.
template <typename OnLine>
void deliver_lines(std::string& pending, bool flush, OnLine&& on_line) {
    constexpr std::size_t MAX_LINE = 64 * 1024;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = pending.find('\n', start);
        if (nl == std::string::npos) {
            break;
        }
        std::string_view line = std::string_view(pending).substr(start, nl - start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        on_line(line);
        start = nl + 1;
    }
    pending.erase(0, start);
    if ((flush && !pending.empty()) || pending.size() > MAX_LINE) {
        on_line(pending);
        pending.clear();
    }
}

}  // namespace varlune::platform
