// The rigctld child process and its catalogue runs.
#include "hamlib/rigctld_process.hpp"

#include "common/log.hpp"
#include "common/utf8.hpp"
#include "hamlib/cat_session.hpp"
#include "hamlib/rigctld_protocol.hpp"
#include "platform/serial_ports.hpp"
#include "platform/tcp_client.hpp"
#include "platform/tcp_listeners.hpp"

#include <algorithm>
#include <thread>

namespace varlune::hamlib {

// Locates, starts, checks and stops the rigctld daemon, runs its two catalogue commands, and lists
// the serial ports in natural order. start_rigctld spawns the child and waits RIGCTLD_START_WAIT.
// It then uses child_status to catch an early exit, and makes one loopback connection and a
// port-holder check before handing the process out. stop_rigctld uses the same child_status only
// for logging before it terminates the process and waits. parse_rigctld_model_list relies on the
// protocol's Unicode trim, and port_name_less drives sort_port_names, which list_serial_port_names
// applies to the platform's enumeration.
std::expected<std::filesystem::path, std::string> resolve_rigctld_path(const std::filesystem::path& resource_dir) {
    if (resource_dir.empty()) {
        return std::unexpected(
            fmt::format("No se encontró rigctld empaquetado: {}", "carpeta de recursos desconocida"));
    }
    // Only joins the path; whether the file exists is not checked here.
    return resource_dir / RIGCTLD_RESOURCE;
}

std::string port_in_use_text() {
    return fmt::format("El puerto {} ya está en uso por otro programa", RIGCTLD_TCP_PORT);
}

ChildStatus child_status(platform::ChildProcess& process) {
    auto ended = process.try_wait();
    if (!ended) {
        return {ChildState::Unknown, 0, std::move(ended.error())};
    }
    // try_wait succeeded: a held exit code means the child ended, an empty optional means it still
    // runs.
    if (ended->has_value()) {
        return {ChildState::Ended, **ended, {}};
    }
    return {ChildState::Running, 0, {}};
}

std::expected<StartedRigctld, std::string> start_rigctld(const std::filesystem::path& path, const std::string& com_port,
                                                         const std::string& rig_model, const std::string& baud) {
    // The page's values go to rigctld as separate arguments, never through
    // a shell, so they cannot add options or commands.
    const std::vector<std::string> args = {"-m", rig_model,
                                           "-r", com_port,
                                           "-s", baud,
                                           "-T", std::string(RIGCTLD_LISTEN_ADDRESS),
                                           "-t", std::to_string(RIGCTLD_TCP_PORT)};
    auto process = platform::ChildProcess::spawn(path, args);
    if (!process) {
        return std::unexpected(fmt::format("No se pudo iniciar rigctld: {}", process.error()));
    }

    // A fixed wait, not polling: the status test below only sees an early exit that has already
    // happened by then.
    std::this_thread::sleep_for(RIGCTLD_START_WAIT);

    // A failed test counts as still running; the verification below decides.
    if (const ChildStatus status = child_status(*process); status.state == ChildState::Ended) {
        // rigctld ends at once when it cannot listen on its port: say so
        // when another program holds it (pid 0: our child is gone).
        if (platform::loopback_port_holder(RIGCTLD_TCP_PORT, 0) == platform::PortHolder::Another) {
            return std::unexpected(port_in_use_text());
        }
        // Any other early exit is blamed on the serial port, e.g. exit code 1 with COM3 gives
        // "(código 1). Verificá que el puerto COM3 …".
        return std::unexpected(
            fmt::format("rigctld terminó inmediatamente (código {}). Verificá que el puerto {} no esté en uso por "
                        "otro programa CAT.",
                        status.exit_code, com_port));
    }

    // Any listener on 4532 accepts this connection, so success only proves that something listens;
    // the holder check below ties it to this child.
    auto verification = platform::TcpStream::connect_loopback(RIGCTLD_TCP_PORT, RIGCTLD_VERIFY_TIMEOUT);
    // The child is terminated and reaped before the error returns, so no started daemon is left
    // running behind it.
    if (!verification) {
        (void)process->terminate();
        (void)process->wait();
        return std::unexpected(
            fmt::format("rigctld no respondió en el puerto {}: {}", RIGCTLD_TCP_PORT, verification.error()));
    }
    // The probe connection is closed at once; nothing is sent on it.
    verification->close();
    // The connection may have reached another program that holds 4532 while
    // our rigctld is still starting (or failed to listen and lingers): the
    // session would then talk to a stranger as if it were its own rigctld.
    if (platform::loopback_port_holder(RIGCTLD_TCP_PORT, process->pid()) == platform::PortHolder::Another) {
        (void)process->terminate();
        (void)process->wait();
        return std::unexpected(port_in_use_text());
    }
    // The caller now owns the running process and must end it, e.g. through stop_rigctld.
    return StartedRigctld{std::move(*process), RIGCTLD_TCP_PORT};
}

// The process is taken by value, so the caller gives up its handle; the terminate and wait results
// are ignored, which is why this never fails.
void stop_rigctld(platform::ChildProcess process, const CatSession* record, std::string_view motivo) {
    if (record != nullptr) {
        // A clock reading earlier than started_at would make this negative; the log clamps it to
        // 0.
        const auto uptime =
            std::chrono::duration_cast<std::chrono::seconds>(CatSession::Clock::now() - record->started_at).count();
        VLOG_INFO(log::TARGET_HAMLIB,
                  "CAT: deteniendo rigctld — motivo={} pid={} uptime={}s polls_ok={} polls_err={} "
                  "socket_reconnects={} tcp_errors_recovered={}",
                  motivo, record->pid, uptime < 0 ? 0 : uptime, record->polls_ok, record->polls_err,
                  record->socket_reconnects, record->tcp_errors_recovered);
    } else {
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: deteniendo rigctld — motivo={} (sin sesión registrada)", motivo);
    }

    // The state found here is only logged; termination follows in all three cases.
    const ChildStatus status = child_status(process);
    if (status.state == ChildState::Unknown) {
        VLOG_WARN(log::TARGET_HAMLIB, "CAT: no se pudo verificar el estado de rigctld antes del kill: {}",
                  status.error);
    } else if (status.state == ChildState::Ended) {
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: rigctld ya había terminado antes del kill (código {})", status.exit_code);
    } else {
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: rigctld seguía vivo antes del kill");
    }
    (void)process.terminate();
    (void)process.wait();
}

// Splits on '\n' and drops one '\r' before it; the last line may lack a line feed. Example: "  1
// Dummy  \r\n" gives "  1  Dummy" (two leading blanks kept).
std::vector<std::string> parse_rigctld_model_list(std::string_view output) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t newline = output.find('\n', start);
        std::size_t end = newline == std::string_view::npos ? output.size() : newline;
        std::string_view line = output.substr(start, end - start);
        // On the last line end + 1 passes output.size(), which ends the loop.
        start = end + 1;
        if (newline != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Trim the end only: the leading blanks align the table's columns.
        std::string_view full = trim_unicode_white_space(line);
        if (full.empty()) {
            continue;
        }
        // The heading is matched on the trimmed text, so an indented heading row is dropped too.
        if (full.starts_with(MODEL_LIST_HEADING)) {
            continue;
        }
        // `full` points inside `line`, so this difference counts the leading white-space bytes the
        // trim skipped.
        const std::size_t lead = static_cast<std::size_t>(full.data() - line.data());
        rows.emplace_back(line.substr(0, lead + full.size()));
    }
    return rows;
}

std::expected<std::vector<std::string>, std::string> run_rigctld_list(const std::filesystem::path& path) {
    auto run = platform::run_and_capture(path, {"-l"});
    if (!run) {
        return std::unexpected(fmt::format("No se pudo ejecutar rigctld -l: {}", run.error()));
    }
    // trim_unicode_white_space expects valid UTF-8, hence the repair before parsing.
    std::vector<std::string> rows = parse_rigctld_model_list(utf8::repair(run->standard_output));
    // Output holding only blank lines or the heading counts as a failure, like no output at all.
    if (rows.empty()) {
        return std::unexpected(std::string("rigctld no devolvió ningún modelo (-l vacío)"));
    }
    return rows;
}

std::expected<std::string, std::string> run_rigctld_caps(const std::filesystem::path& path,
                                                         const std::string& rig_model) {
    auto run = platform::run_and_capture(path, {"-m", rig_model, "-u"});
    if (!run) {
        return std::unexpected(fmt::format("No se pudo ejecutar rigctld -u: {}", run.error()));
    }
    // Any nonzero exit is reported as an unsupported model, whatever its cause.
    if (run->exit_code != 0) {
        return std::unexpected(fmt::format("Modelo Hamlib {} inválido o no soportado.", rig_model));
    }
    return utf8::repair(run->standard_output);
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Compares the digit runs starting at a[i] and b[j] by value and moves both
// indices past them: fewer significant digits is smaller, then the digits.
int compare_numbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
    auto run = [](std::string_view s, size_t& k) {
        size_t start = k;
        while (k < s.size() && is_digit(s[k])) {
            ++k;
        }
        std::string_view digits = s.substr(start, k - start);
        // Leading zeros are dropped and an all-zero run becomes empty, so "0" and "000" compare
        // equal; "010" against "9" compares "10" with "9", and the longer run is larger.
        size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    std::string_view x = run(a, i);
    std::string_view y = run(b, j);
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    return x.compare(y);
}

}  // namespace

bool port_name_less(std::string_view a, std::string_view b) {
    size_t i = 0;
    size_t j = 0;
    // Example "COM3" against "COM10": C, O and M match as bytes, then the runs "3" and "10"
    // compare by length, so "COM3" comes first.
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            int order = compare_numbers(a, i, b, j);
            if (order != 0) {
                return order < 0;
            }
            continue;
        }
        // std::string_view compares as unsigned bytes through char_traits<char>.
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // One name ran out first: it is a prefix of the other in this order and comes first.
    if ((i < a.size()) != (j < b.size())) {
        return j < b.size();
    }
    // Equal in natural order ("ttyS1", "ttyS01"): bytes decide, so the
    // order is total and stable across runs.
    return a < b;
}

void sort_port_names(std::vector<std::string>& names) { std::sort(names.begin(), names.end(), port_name_less); }

std::expected<std::vector<std::string>, std::string> list_serial_port_names() {
    auto ports = platform::enumerate_serial_ports();
    if (!ports) {
        return std::unexpected(fmt::format("No se pudieron listar los puertos: {}", ports.error()));
    }
    // Sorted in place, then moved out.
    sort_port_names(*ports);
    return std::move(*ports);
}

bool is_serial_port_listed(const std::string& name) {
    auto ports = platform::enumerate_serial_ports();
    // The ports are enumerated anew on each call, and the name must match one exactly.
    return ports && std::find(ports->begin(), ports->end(), name) != ports->end();
}

}  // namespace varlune::hamlib
