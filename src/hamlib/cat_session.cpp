// Polling the radio through rigctld with bounded recovery.
#include "hamlib/cat_session.hpp"

#include "common/try.hpp"
#include "hamlib/rigctld_process.hpp"

#include "common/log.hpp"

#include <array>
#include <cmath>
#include <variant>

namespace varlune::hamlib {
namespace {

using Clock = CatSession::Clock;

std::uint64_t whole_seconds_since(Clock::time_point since, Clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - since).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

struct Band {
    double from_hz;
    double to_hz;
    std::string_view label;
};

constexpr std::array<Band, 11> BANDS = {{
    {1'800'000, 2'000'000, "160m"},
    {3'500'000, 4'000'000, "80m"},
    {5'250'000, 5'450'000, "60m"},
    {7'000'000, 7'300'000, "40m"},
    {10'100'000, 10'150'000, "30m"},
    {14'000'000, 14'350'000, "20m"},
    {18'068'000, 18'168'000, "17m"},
    {21'000'000, 21'450'000, "15m"},
    {24'890'000, 24'990'000, "12m"},
    {28'000'000, 29'700'000, "10m"},
    {50'000'000, 54'000'000, "6m"},
}};

void log_heartbeat(CatSession& record, platform::ChildProcess& process, const CatData& data, Clock::time_point now) {
    const bool alive = child_status(process).state == ChildState::Running;
    VLOG_INFO(log::TARGET_HAMLIB,
              "CAT heartbeat: uptime={}s polls_ok={} polls_err={} last_ok=0.0s freq={:.3f} mode={} modelo={} com={} "
              "baud={} rigctld_pid={} alive={} socket_reconnects={} tcp_errors_recovered={}",
              whole_seconds_since(record.started_at, now), record.polls_ok, record.polls_err,
              data.freq_hz / 1'000'000.0, data.mode, record.modelo, record.com, record.baud, record.pid, alive,
              record.socket_reconnects, record.tcp_errors_recovered);
}

// The two exchanges of one attempt.
std::expected<CatData, CatError> read_frequency_and_mode(RigctldConnection& connection) {
    const auto frequency = TRY(rigctld_exchange(connection, "f", 1));
    auto hz = parse_frequency_hz(frequency.front());
    if (!hz) {
        return std::unexpected(CatError::from_message("Frecuencia inválida recibida de rigctld"));
    }
    // The second line of "m" is the passband, which nothing here uses.
    auto mode = TRY(rigctld_exchange(connection, "m", 2));
    return CatData{*hz, std::move(mode.front()), std::string(cat_band_for_frequency(*hz))};
}

}  // namespace

std::string_view cat_band_for_frequency(double freq_hz) {
    for (const Band& band : BANDS) {
        // NaN compares false against every bound and falls through.
        if (freq_hz >= band.from_hz && freq_hz <= band.to_hz) {
            return band.label;
        }
    }
    return "Fuera de banda";
}

std::string fail_cat_definitively(CatSession& record, platform::ChildProcess& process, std::string_view categoria,
                                  std::string_view error, bool com_listado) {
    record.polls_err += 1;
    const auto now = Clock::now();
    std::string last_ok_hace = "nunca";
    if (record.last_ok) {
        const double seconds = std::chrono::duration<double>(now - *record.last_ok).count();
        last_ok_hace = fmt::format("{:.1f}s", seconds);
    }
    std::string_view rigctld_vivo = "desconocido";
    switch (child_status(process).state) {
    case ChildState::Running: rigctld_vivo = "true"; break;
    case ChildState::Ended: rigctld_vivo = "false"; break;
    case ChildState::Unknown: break;
    }
    VLOG_ERROR(log::TARGET_HAMLIB,
               "CAT fallo definitivo: categoria={} error=\"{}\" rigctld_pid={} rigctld_vivo={} com={} com_listado={} "
               "uptime={}s polls_ok={} polls_err={} last_ok_hace={} socket_reconnects={} tcp_errors_recovered={}",
               categoria, error, record.pid, rigctld_vivo, record.com, com_listado,
               whole_seconds_since(record.started_at, now), record.polls_ok, record.polls_err, last_ok_hace,
               record.socket_reconnects, record.tcp_errors_recovered);
    return fmt::format("[{}] {}", categoria, error);
}

std::expected<CatData, std::string> poll_cat_with_recovery(std::uint16_t port,
                                                           std::optional<RigctldConnection>& connection,
                                                           CatSession& record, platform::ChildProcess& process,
                                                           const SerialPortCheck& port_listed) {
    std::string last_failure;
    for (int attempt = 1; attempt <= CAT_POLL_ATTEMPTS; ++attempt) {
        if (!connection) {
            auto opened = open_rigctld_connection(port);
            if (!opened) {
                last_failure = opened.error();
                continue;
            }
            connection.emplace(std::move(*opened));
        }

        auto data = read_frequency_and_mode(*connection);
        if (data) {
            if (attempt > 1) {
                VLOG_WARN(log::TARGET_HAMLIB, "CAT TCP: reconexión exitosa");
                VLOG_INFO(log::TARGET_HAMLIB, "CAT: sesión recuperada");
                record.tcp_errors_recovered += 1;
            }
            record.polls_ok += 1;
            const auto now = Clock::now();
            record.last_ok = now;
            if (!record.last_heartbeat || std::chrono::duration_cast<std::chrono::seconds>(
                                              now - *record.last_heartbeat) >= CAT_HEARTBEAT_INTERVAL) {
                record.last_heartbeat = now;
                log_heartbeat(record, process, *data, now);
            }
            return std::move(*data);
        }

        const CatError& error = data.error();
        if (error.kind == CatError::Kind::Rprt) {
            // rigctld answered: the connection is in step and is reused.
            VLOG_WARN(log::TARGET_HAMLIB, "CAT hamlib: RPRT {} ({}) — intento {}/{}", error.code,
                      rprt_message(error.code), attempt, CAT_POLL_ATTEMPTS);
            last_failure = fmt::format("RPRT {}: {}", error.code, rprt_message(error.code));
            if (attempt == CAT_POLL_ATTEMPTS) {
                return std::unexpected(
                    fail_cat_definitively(record, process, "hamlib", last_failure, port_listed(record.com)));
            }
            continue;
        }

        // A transport or data failure: first rule out the causes that no
        // further attempt can fix.
        if (child_status(process).state != ChildState::Running) {
            return std::unexpected(
                fail_cat_definitively(record, process, "rigctld_muerto", error.message, port_listed(record.com)));
        }
        if (!port_listed(record.com)) {
            return std::unexpected(fail_cat_definitively(record, process, "com_desaparecido", error.message, false));
        }
        VLOG_WARN(log::TARGET_HAMLIB, "CAT TCP: conexión perdida ({})", error.message);
        // A late answer may still arrive on the old connection; only a new
        // one is known to be in step.
        connection.reset();
        record.socket_reconnects += 1;
        last_failure = error.message;
        if (attempt == CAT_POLL_ATTEMPTS) {
            return std::unexpected(
                fail_cat_definitively(record, process, "tcp", "sin conexión tras reintentos acotados", true));
        }
    }
    // Only reached when the last attempt could not even connect.
    return std::unexpected(
        fail_cat_definitively(record, process, "desconocido", last_failure, port_listed(record.com)));
}

}  // namespace varlune::hamlib
