// The rig-control own commands: open, poll and close a CAT session, and the
// catalogue and port questions that need no session.
#include "hamlib/rig_commands.hpp"

#include "common/try.hpp"

#include "common/log.hpp"
#include "hamlib/cat_session.hpp"
#include "hamlib/rig_port.hpp"
#include "hamlib/rig_state.hpp"
#include "hamlib/rigctld_process.hpp"
#include "platform/serial_ports.hpp"

namespace varlune::hamlib {

Json cat_data_to_json(const CatData& data) {
    Json j;
    j["freq_hz"] = data.freq_hz;
    j["mode"] = data.mode;
    j["band"] = data.band;
    return j;
}

// The checks run in a fixed order: no running rigctld, the rigctld path, the port against the
// model's type, then the start and one full poll. Any failure after start_rigctld stops the new
// process with "connect_verification_failed", and nothing is stored until the last step, so a
// failed connect leaves all four slots as they were.
std::expected<void, std::string> connect(RigState& state, const std::filesystem::path& resource_dir,
                                         const std::string& com_port, const std::string& rig_model,
                                         const std::string& baud) {
    // Held to the end: a second connect, a poll or a disconnect waits.
    auto command = state.command();
    // The running session is left untouched and only this text comes back.
    if (command.has_process()) {
        return std::unexpected(std::string("Ya hay una conexión activa. Desconectá primero."));
    }
    const auto path = TRY(resolve_rigctld_path(resource_dir));
    VLOG_INFO(log::TARGET_HOST, "CAT: conectando modelo Hamlib {} en {} @ {} baud", rig_model, com_port, baud);

    // The model's capabilities say which kind of port it takes; a port text
    // of another kind starts nothing.
    const std::string caps = TRY(run_rigctld_caps(path, rig_model));
    // When the capabilities have no "Port type:" line this is empty, and the model counts as
    // Other, which accepts any port text.
    const std::string port_type = caps_port_type(caps);
    if (!port_fits_model(classify_port_type(port_type), com_port, platform::serial_device_exists)) {
        VLOG_WARN(log::TARGET_HOST, "CAT: el puerto {} no sirve para el modelo Hamlib {} (tipo de puerto {})", com_port,
                  rig_model, port_type.empty() ? "desconocido" : port_type);
        return std::unexpected(invalid_port_text(com_port));
    }

    auto started = TRY(start_rigctld(path, com_port, rig_model, baud));
    platform::ChildProcess process = std::move(started.process);

    CatSession record;
    record.modelo = rig_model;
    record.com = com_port;
    record.baud = baud;
    record.pid = process.pid();
    record.started_at = CatSession::Clock::now();

    // A failure to open the first connection skips the poll's retries and ends the attempt at
    // once.
    auto opened = open_rigctld_connection(started.port);
    if (!opened) {
        stop_rigctld(std::move(process), &record, "connect_verification_failed");
        return std::unexpected(fmt::format("No se pudo establecer la conexión CAT ({}).", opened.error()));
    }
    std::optional<RigctldConnection> connection(std::move(*opened));

    // The verification is a real poll with up to three attempts. It already counts into the record
    // (polls_ok, last_ok, heartbeat) before the session is stored.
    auto verified = poll_cat_with_recovery(started.port, connection, record, process, state.port_listed());
    if (!verified) {
        // The connection is closed before rigctld is stopped.
        connection.reset();
        stop_rigctld(std::move(process), &record, "connect_verification_failed");
        return std::unexpected(
            fmt::format("El equipo no respondió ({}). Verificá que el puerto {} no esté en uso por otro programa CAT.",
                        verified.error(), com_port));
    }

    VLOG_INFO(log::TARGET_HOST, "CAT: sesión iniciada — pid={} modelo={} puerto={} baud={}", record.pid, rig_model,
              com_port, baud);

    // All four slots are filled under the same hold on the process slot. Another command therefore
    // sees either no process or the whole session.
    command.store({std::move(process), started.port, std::move(record), std::move(connection)});
    return {};
}

std::expected<CatData, std::string> get_cat_data(RigState& state) {
    // The port is read without waiting for a command under way. During a connect it is still
    // empty, so the page gets "No conectado" at once.
    const auto port = state.tcp_port();
    if (!port) {
        return std::unexpected(std::string("No conectado"));
    }
    // The port may be stale by the time the hold is taken; poll then answers from the process and
    // session slots. For example, after a shutdown the port is still set, but poll gives "Sin
    // proceso rigctld activo".
    return state.command().poll(*port);
}

// The connection and port are forgotten as well, so later polls answer "No conectado".
void disconnect(RigState& state, const std::string& motivo) { state.command().end(motivo, true); }

// The connection and port slots are kept.
void shutdown_rig_control(RigState& state) { state.command().end("app_shutdown", false); }

std::expected<std::vector<std::string>, std::string> list_ports() { return list_serial_port_names(); }

// The rigctld path is resolved on each call, and its error text is passed through unchanged.
std::expected<std::vector<std::string>, std::string> list_rig_models(const std::filesystem::path& resource_dir) {
    const auto path = TRY(resolve_rigctld_path(resource_dir));
    return run_rigctld_list(path);
}

std::expected<std::string, std::string> get_rig_caps(const std::filesystem::path& resource_dir,
                                                     const std::string& rig_model) {
    const auto path = TRY(resolve_rigctld_path(resource_dir));
    return run_rigctld_caps(path, rig_model);
}

}  // namespace varlune::hamlib
