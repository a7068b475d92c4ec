// Polling the radio through rigctld with bounded recovery.
#include "hamlib/cat_session.hpp"

#include "common/try.hpp"
#include "hamlib/rigctld_process.hpp"

#include "common/log.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <utility>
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

// The failure categories' texts, in the order of CatFailure.
constexpr std::array<std::pair<CatFailure, std::string_view>, 5> FAILURE_TEXTS = {{
    {CatFailure::Hamlib, "hamlib"},
    {CatFailure::RigctldDead, "rigctld_muerto"},
    {CatFailure::PortGone, "com_desaparecido"},
    {CatFailure::Tcp, "tcp"},
    {CatFailure::Unknown, "desconocido"},
}};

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

std::string_view cat_failure_text(CatFailure failure) {
    for (const auto& [category, text] : FAILURE_TEXTS) {
        if (category == failure) {
            return text;
        }
    }
    return "desconocido";
}

namespace {

// Counts a failed poll, logs the error line with every counter and gives
// "[categoria] error". `com_listado` says whether the session's serial port
// is still listed (a vanished port is known not to be).
std::string fail_cat_definitively(CatSession& record, platform::ChildProcess& process, CatFailure failure,
                                  std::string_view error, const SerialPortCheck& port_listed) {
    const bool com_listado = failure != CatFailure::PortGone && port_listed(record.com);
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
    const std::string_view categoria = cat_failure_text(failure);
    VLOG_ERROR(log::TARGET_HAMLIB,
               "CAT fallo definitivo: categoria={} error=\"{}\" rigctld_pid={} rigctld_vivo={} com={} com_listado={} "
               "uptime={}s polls_ok={} polls_err={} last_ok_hace={} socket_reconnects={} tcp_errors_recovered={}",
               categoria, error, record.pid, rigctld_vivo, record.com, com_listado,
               whole_seconds_since(record.started_at, now), record.polls_ok, record.polls_err, last_ok_hace,
               record.socket_reconnects, record.tcp_errors_recovered);
    return fmt::format("[{}] {}", categoria, error);
}

// A successful attempt: the recovery lines after a failed one, the counters,
// and the heartbeat once a minute.
void count_success(CatSession& record, platform::ChildProcess& process, const CatData& data, int attempt) {
    if (attempt > 1) {
        VLOG_WARN(log::TARGET_HAMLIB, "CAT TCP: reconexión exitosa");
        VLOG_INFO(log::TARGET_HAMLIB, "CAT: sesión recuperada");
        record.tcp_errors_recovered += 1;
    }
    record.polls_ok += 1;
    const auto now = Clock::now();
    record.last_ok = now;
    if (!record.last_heartbeat ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *record.last_heartbeat) >= CAT_HEARTBEAT_INTERVAL) {
        record.last_heartbeat = now;
        log_heartbeat(record, process, data, now);
    }
}

// rigctld answered with an error status: logs the attempt and gives the
// failure's text. The connection is in step and is reused.
std::string log_status_answer(const CatError& error, int attempt) {
    VLOG_WARN(log::TARGET_HAMLIB, "CAT hamlib: RPRT {} ({}) — intento {}/{}", error.code, rprt_message(error.code),
              attempt, CAT_POLL_ATTEMPTS);
    return fmt::format("RPRT {}: {}", error.code, rprt_message(error.code));
}

// After a transport or data failure: the causes that no further attempt can
// fix (rigctld has ended, the serial port is gone), if either holds.
std::optional<CatFailure> lasting_cause(const CatSession& record, platform::ChildProcess& process,
                                        const SerialPortCheck& port_listed) {
    if (child_status(process).state != ChildState::Running) {
        return CatFailure::RigctldDead;
    }
    if (!port_listed(record.com)) {
        return CatFailure::PortGone;
    }
    return std::nullopt;
}

// Drops a connection that failed: a late answer may still arrive on it; only
// a new one is known to be in step.
void drop_connection(std::optional<RigctldConnection>& connection, CatSession& record, std::string_view why) {
    VLOG_WARN(log::TARGET_HAMLIB, "CAT TCP: conexión perdida ({})", why);
    connection.reset();
    record.socket_reconnects += 1;
}

}  // namespace

std::expected<CatData, std::string> poll_cat_with_recovery(std::uint16_t port,
                                                           std::optional<RigctldConnection>& connection,
                                                           CatSession& record, platform::ChildProcess& process,
                                                           const SerialPortCheck& port_listed) {
    const auto fail = [&](CatFailure failure, std::string_view error) {
        return std::unexpected(fail_cat_definitively(record, process, failure, error, port_listed));
    };
    std::string last_failure;
    for (int attempt = 1; attempt <= CAT_POLL_ATTEMPTS; ++attempt) {
        const bool last_attempt = attempt == CAT_POLL_ATTEMPTS;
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
            count_success(record, process, *data, attempt);
            return std::move(*data);
        }
        const CatError& error = data.error();
        if (error.kind == CatError::Kind::Rprt) {
            last_failure = log_status_answer(error, attempt);
            if (last_attempt) {
                return fail(CatFailure::Hamlib, last_failure);
            }
            continue;
        }
        if (const auto cause = lasting_cause(record, process, port_listed)) {
            return fail(*cause, error.message);
        }
        drop_connection(connection, record, error.message);
        last_failure = error.message;
        if (last_attempt) {
            return fail(CatFailure::Tcp, "sin conexión tras reintentos acotados");
        }
    }
    return fail(CatFailure::Unknown, last_failure);
}

}  // namespace varlune::hamlib
