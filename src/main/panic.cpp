#include "main/panic.hpp"

#include "main/log.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace varlune {

void log_panic(std::string_view file, unsigned line, unsigned column, std::string_view message) {
    std::string text = fmt::format("PANIC: panicked at {}:{}:{}", file, line, column);
    if (!message.empty()) {
        text += ":\n";
        text += message;
    }
    log::write(log::Level::Error, log::TARGET_HOST, text);
}

namespace {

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

[[noreturn]] void on_terminate() {
    if (auto current = std::current_exception()) {
        log_exception(current, std::source_location::current());
    } else {
        log_panic(__FILE__, __LINE__, 1, "std::terminate sin excepción activa");
    }
    std::abort();
}

void on_fatal_signal(int signal_number) {
    // Best effort: the process is already broken; write the record, then let
    // the default action end the process (core dump and exit status intact).
    log_panic(__FILE__, __LINE__, 1, fmt::format("señal fatal {} ({})", signal_number, strsignal(signal_number)));
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

void log_current_exception(std::source_location where) { log_exception(std::current_exception(), where); }

void install_panic_hook() {
    std::set_terminate(on_terminate);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        std::signal(sig, on_fatal_signal);
    }
}

}  // namespace varlune
