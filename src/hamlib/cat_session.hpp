// The record of one CAT session and the poll of the radio's frequency and
// mode with bounded recovery: three attempts, reconnection after a transport
// failure, classification of a definitive failure, and the heartbeat line.
// Callers hold the locks of the slots they pass (see rig_state.hpp).
#pragma once

#include "hamlib/rig_commands.hpp"
#include "hamlib/rigctld_client.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varlune::hamlib {

inline constexpr int CAT_POLL_ATTEMPTS = 3;
inline constexpr std::chrono::seconds CAT_HEARTBEAT_INTERVAL{60};

// Whether a serial port of that exact name is present now.
using SerialPortCheck = std::function<bool(const std::string&)>;

struct CatSession {
    using Clock = std::chrono::steady_clock;

    std::string modelo;  // Hamlib model number as the page sent it
    std::string com;     // serial port as the page sent it
    std::string baud;
    Clock::time_point started_at{};
    std::optional<Clock::time_point> last_ok;
    std::optional<Clock::time_point> last_heartbeat;
    std::uint64_t polls_ok = 0;
    std::uint64_t polls_err = 0;
    std::uint64_t socket_reconnects = 0;
    std::uint64_t tcp_errors_recovered = 0;
    std::uint32_t pid = 0;
};

// Band label of a frequency in hertz ("20m"), or "Fuera de banda".
std::string_view cat_band_for_frequency(double freq_hz);

// Why a poll failed for good. Each has one text (cat_failure_text), which the
// error line and the page's "[categoria] error" carry.
enum class CatFailure {
    Hamlib,       // rigctld answered every attempt with an error status
    RigctldDead,  // rigctld's process has ended
    PortGone,     // the session's serial port is no longer listed
    Tcp,          // the connection failed on every attempt
    Unknown,      // the last attempt could not even connect
};
std::string_view cat_failure_text(CatFailure failure);

// One poll: up to three attempts of "f" and "m" on the connection in
// `connection` (opened on `port` when empty, dropped after a transport
// failure). Gives the radio's data or the definitive-failure text
// "[categoria] error" (already logged).
std::expected<CatData, std::string> poll_cat_with_recovery(std::uint16_t port,
                                                           std::optional<RigctldConnection>& connection,
                                                           CatSession& record, platform::ChildProcess& process,
                                                           const SerialPortCheck& port_listed);

}  // namespace varlune::hamlib
