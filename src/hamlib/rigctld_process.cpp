// The rigctld child process and its catalogue runs.
#include "hamlib/rigctld_process.hpp"

#include "hamlib/cat_session.hpp"
#include "hamlib/rigctld_protocol.hpp"
#include "main/log.hpp"
#include "platform/linux/serial_ports.hpp"
#include "platform/linux/tcp_client.hpp"

#include <algorithm>
#include <thread>

namespace varlune::hamlib {

std::expected<std::filesystem::path, std::string> resolve_rigctld_path(const AppHandle& app) {
    std::filesystem::path base = app.resource_dir();
    if (base.empty()) {
        return std::unexpected(
            fmt::format("No se encontró rigctld empaquetado: {}", "carpeta de recursos desconocida"));
    }
    return base / RIGCTLD_RESOURCE;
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

    std::this_thread::sleep_for(RIGCTLD_START_WAIT);

    // A failed test counts as still running; the verification below decides.
    if (auto ended = process->try_wait(); ended && ended->has_value()) {
        return std::unexpected(
            fmt::format("rigctld terminó inmediatamente (código {}). Verificá que el puerto {} no esté en uso por "
                        "otro programa CAT.",
                        **ended, com_port));
    }

    auto verification = platform::TcpStream::connect_loopback(RIGCTLD_TCP_PORT, RIGCTLD_VERIFY_TIMEOUT);
    if (!verification) {
        (void)process->terminate();
        (void)process->wait();
        return std::unexpected(
            fmt::format("rigctld no respondió en el puerto {}: {}", RIGCTLD_TCP_PORT, verification.error()));
    }
    verification->close();
    return StartedRigctld{std::move(*process), RIGCTLD_TCP_PORT};
}

void stop_rigctld(platform::ChildProcess process, const CatSession* record, std::string_view motivo) {
    if (record != nullptr) {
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

    auto ended = process.try_wait();
    if (!ended) {
        VLOG_WARN(log::TARGET_HAMLIB, "CAT: no se pudo verificar el estado de rigctld antes del kill: {}",
                  ended.error());
    } else if (ended->has_value()) {
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: rigctld ya había terminado antes del kill (código {})", **ended);
    } else {
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: rigctld seguía vivo antes del kill");
    }
    (void)process.terminate();
    (void)process.wait();
}

std::vector<std::string> parse_rigctld_model_list(std::string_view output) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t newline = output.find('\n', start);
        std::size_t end = newline == std::string_view::npos ? output.size() : newline;
        std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (newline != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // Trim the end only: the leading blanks align the table's columns.
        std::string_view full = trim_unicode_white_space(line);
        if (full.empty()) {
            continue;
        }
        if (full.starts_with(MODEL_LIST_HEADING)) {
            continue;
        }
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
    std::vector<std::string> rows = parse_rigctld_model_list(decode_utf8_lossy(run->standard_output));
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
    if (run->exit_code != 0) {
        return std::unexpected(fmt::format("Modelo Hamlib {} inválido o no soportado.", rig_model));
    }
    return decode_utf8_lossy(run->standard_output);
}

void sort_port_names(std::vector<std::string>& names) {
    // std::string compares as unsigned bytes through char_traits<char>.
    std::sort(names.begin(), names.end());
}

std::expected<std::vector<std::string>, std::string> list_serial_port_names() {
    auto ports = platform::enumerate_serial_ports();
    if (!ports) {
        return std::unexpected(fmt::format("No se pudieron listar los puertos: {}", ports.error()));
    }
    sort_port_names(*ports);
    return std::move(*ports);
}

bool is_serial_port_listed(const std::string& name) {
    auto ports = platform::enumerate_serial_ports();
    return ports && std::find(ports->begin(), ports->end(), name) != ports->end();
}

}  // namespace varlune::hamlib
