/*
 * Writes "PANIC" records to the log for exceptions caught by callers, for std::terminate and for
 * fatal signals, and at start-up reports the crash file a fatal signal left in the previous run.
 * log_panic formats every record that has a file, line and column. log_exception and on_terminate
 * rethrow the current exception so that a Fault supplies its own place; otherwise the caller's
 * place, or a place read from the stack, is used. install_panic_hook makes on_terminate the
 * terminate handler and hands both paths to the platform's signal handlers. report_previous_crash
 * logs the saved frames and then deletes the file.
 */
#include "main/panic.hpp"

#include "common/log.hpp"
#include "platform/fault_signal.hpp"
#include "platform/fault_symbols.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <typeinfo>

namespace varlune {

using platform::current_stack;
using platform::describe_frames;
using platform::mark_fault_recorded;

void log_panic(std::string_view file, unsigned line, unsigned column, std::string_view message) {
    std::string text = fmt::format("PANIC: panicked at {}:{}:{}", file, line, column);
    if (!message.empty()) {
        text += ":\n";
        text += message;
    }
    log::write(log::Level::Error, log::TARGET_HOST, text);
}

namespace {

// The bare throw rethrows the exception being handled, so every caller here calls this from inside
// a catch (...) block; std::exception yields its what() text and anything else yields a fixed
// text.
std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "excepción desconocida";
    }
}

void log_exception(std::exception_ptr current, std::source_location where) {
    try {
        std::rethrow_exception(current);
    } catch (const Fault& fault) {
        log_panic(fault.where().file_name(), fault.where().line(), fault.where().column(), fault.what());
    } catch (...) {
        log_panic(where.file_name(), where.line(), where.column(), describe_current_exception());
    }
}

// The stack at std::terminate still holds the place that threw (the search
// for a handler failed before any unwinding): its first frame in the
// program's own code that is not this file is named as the place.
std::string stack_place_and_frames(std::string& frames_text) {
    const auto frames = current_stack(2);
    const auto lines = describe_frames(frames);
    const auto self = platform::path_text(platform::executable_path());
    std::string place;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        frames_text += fmt::format("\n#{} {}", i, lines[i]);
        // Frames from other modules (libraries) are skipped, as are frames naming this file or a
        // "fault_" source, so that the place is the throwing code rather than the hook itself.
        if (place.empty() && frames[i].module == self && lines[i].find("panic.cpp") == std::string::npos &&
            lines[i].find("fault_") == std::string::npos) {
            place = lines[i];
        }
    }
    // If no frame qualifies, the first frame is used as the place; if there are no frames at all,
    // the place stays empty and prints as "?".
    if (place.empty() && !lines.empty()) {
        place = lines.front();
    }
    return place;
}

[[noreturn]] void on_terminate() {
    // The abort below raises SIGABRT: this record is the one for the fault.
    mark_fault_recorded();
    std::string frames;
    std::string place;
    // If walking the stack throws, the record is still written, without frames, and any partial
    // frame list is dropped.
    try {
        place = stack_place_and_frames(frames);
    } catch (...) {
        frames.clear();
    }
    // This is empty when std::terminate runs with no exception active, which takes the else
    // branch.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Fault& fault) {
            log_panic(fault.where().file_name(), fault.where().line(), fault.where().column(),
                      std::string(fault.what()) + frames);
        } catch (...) {
            log::write(log::Level::Error, log::TARGET_HOST,
                       fmt::format("PANIC: panicked at {}:\n{}{}", place.empty() ? "?" : place,
                                   describe_current_exception(), frames));
        }
    } else {
        log::write(log::Level::Error, log::TARGET_HOST,
                   fmt::format("PANIC: panicked at {}:\nstd::terminate sin excepción activa{}",
                               place.empty() ? "?" : place, frames));
    }
    std::abort();
}

}  // namespace

void log_current_exception(std::source_location where) { log_exception(std::current_exception(), where); }

void install_panic_hook(const std::filesystem::path& log_file, const std::filesystem::path& crash_file) {
    // Installation order: the terminate handler first, then the signal handlers that receive the
    // path of the open log file.
    std::set_terminate(on_terminate);
    platform::install_fault_signal_handlers(log_file, crash_file, log::TARGET_HOST);
}

void report_previous_crash(const std::filesystem::path& crash_file) {
    const auto crash = platform::read_crash_file(crash_file);
    // No crash file, or one that cannot be read, means there is nothing to report.
    if (!crash) {
        return;
    }
    std::string text = fmt::format("PANIC: la ejecución anterior terminó por la señal {}; su pila:", crash->signal);
    const auto lines = describe_frames(crash->frames);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += fmt::format("\n#{} {}", i, lines[i]);
    }
    log::write(log::Level::Error, log::TARGET_HOST, text);
    // The error_code overload keeps a failed removal from throwing; a file that stays behind is
    // reported again at the next start.
    std::error_code ec;
    std::filesystem::remove(crash_file, ec);
}

}  // namespace varlune
