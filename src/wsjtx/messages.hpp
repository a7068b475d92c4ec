// The four WSJT-X/JTDX UDP messages this logger uses, as the sender wrote
// them: Heartbeat (0), Status (1), QSO Logged (5) and Logged ADIF (12). Plain
// values, no interpretation: a null string stays distinct from an empty one,
// a date-time keeps its time spec, and a field that an older or shorter
// sender left out is empty. Standard library only (the fuzzer is built with
// a compiler that lacks std::expected).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace varlune::wsjtx {

// Message type numbers of the protocol.
inline constexpr std::uint32_t TYPE_HEARTBEAT = 0;
inline constexpr std::uint32_t TYPE_STATUS = 1;
inline constexpr std::uint32_t TYPE_QSO_LOGGED = 5;
inline constexpr std::uint32_t TYPE_LOGGED_ADIF = 12;

// A Qt "utf8" string: nullopt is Qt's null string (length 0xFFFFFFFF). The
// bytes are kept as sent, valid UTF-8 or not.
using Text = std::optional<std::string>;

// A QDateTime as Qt's data stream writes it.
struct DateTime {
    enum class Spec : std::uint8_t { Local = 0, Utc = 1, OffsetFromUtc = 2, TimeZone = 3 };
    std::int64_t julian_day = 0;  // days since 1 January 4713 BC (Julian calendar)
    std::uint32_t ms_of_day = 0;  // milliseconds since midnight; 0xFFFFFFFF is Qt's null time
    Spec spec = Spec::Utc;
    std::int32_t offset_seconds = 0;  // OffsetFromUtc only: local time minus UTC
    std::string zone;                 // TimeZone only: the zone's IANA id as sent
    bool operator==(const DateTime&) const = default;
};

// Fields every message starts with after the magic number.
struct Header {
    std::uint32_t schema = 0;
    std::uint32_t type = 0;
    Text id;  // the sender's id, e.g. "WSJT-X" or "JTDX"
    bool operator==(const Header&) const = default;
};

struct Heartbeat {
    Header header;
    std::uint32_t max_schema = 0;
    Text version;
    Text revision;
    bool operator==(const Heartbeat&) const = default;
};

// Senders stop anywhere after `dx_grid`; the fields after it are optional.
struct Status {
    Header header;
    std::uint64_t dial_frequency_hz = 0;
    Text mode;
    Text dx_call;
    Text report;
    Text tx_mode;
    bool tx_enabled = false;
    bool transmitting = false;
    bool decoding = false;
    std::uint32_t rx_df = 0;
    std::uint32_t tx_df = 0;
    Text de_call;
    Text de_grid;
    Text dx_grid;
    std::optional<bool> tx_watchdog;
    Text sub_mode;
    std::optional<bool> fast_mode;
    std::optional<std::uint8_t> special_operation_mode;
    std::optional<std::uint32_t> frequency_tolerance;
    std::optional<std::uint32_t> tr_period;
    Text configuration_name;
    Text tx_message;
    bool operator==(const Status&) const = default;
};

// Older senders end after `time_on`, JTDX after `my_grid`; the fields after
// `time_on` are optional.
struct QsoLogged {
    Header header;
    std::optional<DateTime> time_off;  // nullopt: Qt's null date-time
    Text dx_call;
    Text dx_grid;
    std::uint64_t tx_frequency_hz = 0;
    Text mode;
    Text report_sent;
    Text report_received;
    Text tx_power;
    Text comments;
    Text name;
    std::optional<DateTime> time_on;
    Text operator_call;
    Text my_call;
    Text my_grid;
    Text exchange_sent;
    Text exchange_received;
    Text propagation_mode;
    bool operator==(const QsoLogged&) const = default;
};

// One ADIF text: a header and one record.
struct LoggedAdif {
    Header header;
    Text adif;
    bool operator==(const LoggedAdif&) const = default;
};

// A well-formed message of a type this logger does not use (Decode, Clear,
// Close, …): dropped without a word.
struct Ignored {
    Header header;
    bool operator==(const Ignored&) const = default;
};

// A datagram that does not decode; `reason` is a Spanish text for the log.
struct DecodeError {
    std::string reason;
    bool operator==(const DecodeError&) const = default;
};

using Message = std::variant<Heartbeat, Status, QsoLogged, LoggedAdif>;
using Decoded = std::variant<Heartbeat, Status, QsoLogged, LoggedAdif, Ignored, DecodeError>;

}  // namespace varlune::wsjtx
