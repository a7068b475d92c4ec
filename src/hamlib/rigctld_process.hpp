// The rigctld program: finding it among the resources, starting and
// verifying the long-running daemon of a CAT session, stopping it with a
// logged reason, the two short catalogue runs ("-l" and "-m N -u"), and the
// system's serial ports. Everything here runs synchronously on the caller's
// thread.
#pragma once

#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varlune::hamlib {

struct CatSession;

inline constexpr std::uint16_t RIGCTLD_TCP_PORT = 4532;
inline constexpr std::string_view RIGCTLD_LISTEN_ADDRESS = "127.0.0.1";
inline constexpr std::string_view RIGCTLD_RESOURCE = "resources/hamlib/rigctld";
// rigctld needs a moment after its start before its port accepts
// connections, and a daemon that cannot open the serial port exits within it.
inline constexpr std::chrono::milliseconds RIGCTLD_START_WAIT{400};
inline constexpr std::chrono::milliseconds RIGCTLD_VERIFY_TIMEOUT{800};
inline constexpr std::string_view MODEL_LIST_HEADING = "Rig #";

// The bundled rigctld below `resource_dir` (the folder beside the executable). Error: "No se encontró rigctld
// empaquetado: {}".
std::expected<std::filesystem::path, std::string> resolve_rigctld_path(const std::filesystem::path& resource_dir);

// What a non-blocking look at rigctld's process found: still running, ended
// (with its exit code), or unknown (the look failed; `error` says why).
enum class ChildState { Running, Ended, Unknown };
struct ChildStatus {
    ChildState state = ChildState::Unknown;
    int exit_code = 0;  // when Ended
    std::string error;  // when Unknown
};
// Decodes the process's try_wait() once, for every caller here.
ChildStatus child_status(platform::ChildProcess& process);

struct StartedRigctld {
    platform::ChildProcess process;
    std::uint16_t port = RIGCTLD_TCP_PORT;
};

// "El puerto 4532 ya está en uso por otro programa"
std::string port_in_use_text();

// Starts "rigctld -m MODEL -r PORT -s BAUD -T 127.0.0.1 -t 4532", waits
// 400 ms, and verifies with one connection that it listens and that the
// listener on 4532 is this child. Error: one of the Spanish start texts, or
// port_in_use_text() when another program holds 4532 (the process is stopped
// first when it runs).
std::expected<StartedRigctld, std::string> start_rigctld(const std::filesystem::path& path, const std::string& com_port,
                                                         const std::string& rig_model, const std::string& baud);

// Logs why rigctld stops (with the session's counters when `record` is not
// null), terminates it and waits for its end. Never fails.
void stop_rigctld(platform::ChildProcess process, const CatSession* record, std::string_view motivo);

// The model table rows of "rigctld -l" output: lines trimmed at their end,
// blank lines and the heading row left out, leading blanks kept.
std::vector<std::string> parse_rigctld_model_list(std::string_view output);
// Runs "rigctld -l". Error: "No se pudo ejecutar rigctld -l: {}" or
// "rigctld no devolvió ningún modelo (-l vacío)".
std::expected<std::vector<std::string>, std::string> run_rigctld_list(const std::filesystem::path& path);
// Runs "rigctld -m MODEL -u" and gives its whole output. Error: "No se pudo
// ejecutar rigctld -u: {}" or "Modelo Hamlib {} inválido o no soportado.".
std::expected<std::string, std::string> run_rigctld_caps(const std::filesystem::path& path,
                                                         const std::string& rig_model);

// Sorts port names in natural order: runs of digits compare by their value,
// the rest by bytes ("/dev/ttyUSB2" before "/dev/ttyUSB10", "COM3" before
// "COM10"). Names equal in that order ("ttyS1", "ttyS01") keep byte order.
void sort_port_names(std::vector<std::string>& names);
// The comparison sort_port_names uses: true when `a` comes before `b`.
bool port_name_less(std::string_view a, std::string_view b);
// The system's serial ports, sorted. Error: "No se pudieron listar los
// puertos: {}".
std::expected<std::vector<std::string>, std::string> list_serial_port_names();
// True when a serial port of exactly this name (case counts) is present;
// false also when the ports cannot be listed.
bool is_serial_port_listed(const std::string& name);

}  // namespace varlune::hamlib
