// Standard error into the log: the host's descriptor 2 becomes a pipe whose
// lines a reader thread hands to a callback. The processes WebKit starts
// (web and network processes) inherit descriptor 2 and write their warnings
// there, so their lines reach the log too. Each OS implements this header.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace varlune::platform {

class StandardErrorCapture {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    // Replaces descriptor 2 and starts the reader. `on_thread_start` runs
    // first on the reader thread (the host prepares it for fault signals
    // there, as every thread it starts); `on_line` runs on it once per line
    // (without its line feed; a line longer than 64 KiB comes in pieces).
    // Error: the system's text.
    static std::expected<std::unique_ptr<StandardErrorCapture>, std::string> start(
        LineHandler on_line, std::function<void()> on_thread_start = {});
    // Puts the original standard error back, hands over what is still in
    // the pipe and ends the reader.
    ~StandardErrorCapture();

    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    struct State;

private:
    explicit StandardErrorCapture(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

}  // namespace varlune::platform
