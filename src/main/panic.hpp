// Fault capture: the "PANIC: panicked at …" record, for exceptions caught at
// the command dispatcher, std::terminate and fatal signals.
#pragma once

#include <filesystem>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varlune {

// A fault raised on purpose by host code; it remembers where it was raised so
// the panic record names that place.
class Fault : public std::runtime_error {
public:
    explicit Fault(const std::string& message, std::source_location where = std::source_location::current())
        : std::runtime_error(message), m_where(where) {}
    const std::source_location& where() const { return m_where; }

private:
    std::source_location m_where;
};

// Writes the error record "PANIC: panicked at {file}:{line}:{column}:\n{message}"
// (without ":" and the message when the message is empty). Any thread.
void log_panic(std::string_view file, unsigned line, unsigned column, std::string_view message);

// Logs the exception currently being handled as a panic. `where` is used when
// the exception carries no place of its own. Call only inside a catch block.
void log_current_exception(std::source_location where = std::source_location::current());

// Installs the process-wide hook: std::terminate and fatal signals write the
// panic record into `log_file` before the process ends. A fatal signal also
// leaves `crash_file`, whose addresses report_previous_crash names by
// function and line at the next start.
void install_panic_hook(const std::filesystem::path& log_file, const std::filesystem::path& crash_file);

// When the previous run left a crash file: writes its frames, with functions
// and lines, as an error record and removes the file.
void report_previous_crash(const std::filesystem::path& crash_file);

}  // namespace varlune
