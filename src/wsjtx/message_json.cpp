/*
 * Builds the page's JSON for each decoded message. message_to_json visits the Message and calls
 * the to_json overload for its type. Each overload starts from head's type, id and schema, then
 * adds the fields under camel-case names through text, optional and date_time, so every absent
 * value becomes null. The finished object is written out and parsed back so that its texts are
 * valid UTF-8. ordered_json keeps the keys in the order they are added.
 */
#include "wsjtx/message_json.hpp"

#include "wsjtx/date_time.hpp"

namespace varlune::wsjtx {
namespace {

using Json = nlohmann::ordered_json;

// A null Qt string becomes JSON null while an empty one stays "", which keeps the two apart.
Json text(const Text& value) { return value ? Json(*value) : Json(nullptr); }

template <typename T>
Json optional(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json date_time(const std::optional<DateTime>& value) {
    if (!value) {
        return nullptr;
    }
    // utc is null when the instant cannot be known here, for example for a zone id that is neither
    // UTC nor a fixed offset.
    const auto utc = utc_text(*value);
    // offsetSeconds and zone are null unless the spec uses them, so the page reads timeSpec and
    // then the field that belongs to it.
    return Json{
        {"utc", utc ? Json(*utc) : Json(nullptr)},
        {"wallClock", wall_clock_text(*value)},
        {"timeSpec", static_cast<int>(value->spec)},
        {"offsetSeconds", value->spec == DateTime::Spec::OffsetFromUtc ? Json(value->offset_seconds) : Json(nullptr)},
        {"zone", value->spec == DateTime::Spec::TimeZone ? Json(value->zone) : Json(nullptr)},
    };
}

Json head(std::string_view type, const Header& header) {
    return Json{{"type", type}, {"id", text(header.id)}, {"schema", header.schema}};
}

Json to_json(const Heartbeat& m) {
    Json j = head("heartbeat", m.header);
    j["maxSchema"] = m.max_schema;
    j["version"] = text(m.version);
    j["revision"] = text(m.revision);
    return j;
}

Json to_json(const Status& m) {
    Json j = head("status", m.header);
    j["dialFrequencyHz"] = m.dial_frequency_hz;
    j["mode"] = text(m.mode);
    j["dxCall"] = text(m.dx_call);
    j["report"] = text(m.report);
    j["txMode"] = text(m.tx_mode);
    j["txEnabled"] = m.tx_enabled;
    j["transmitting"] = m.transmitting;
    j["decoding"] = m.decoding;
    j["rxDf"] = m.rx_df;
    j["txDf"] = m.tx_df;
    j["deCall"] = text(m.de_call);
    j["deGrid"] = text(m.de_grid);
    j["dxGrid"] = text(m.dx_grid);
    j["txWatchdog"] = optional(m.tx_watchdog);
    j["subMode"] = text(m.sub_mode);
    j["fastMode"] = optional(m.fast_mode);
    j["specialOperationMode"] = optional(m.special_operation_mode);
    j["frequencyTolerance"] = optional(m.frequency_tolerance);
    j["trPeriod"] = optional(m.tr_period);
    j["configurationName"] = text(m.configuration_name);
    j["txMessage"] = text(m.tx_message);
    return j;
}

Json to_json(const QsoLogged& m) {
    Json j = head("qso_logged", m.header);
    j["timeOff"] = date_time(m.time_off);
    j["dxCall"] = text(m.dx_call);
    j["dxGrid"] = text(m.dx_grid);
    j["txFrequencyHz"] = m.tx_frequency_hz;
    j["mode"] = text(m.mode);
    j["reportSent"] = text(m.report_sent);
    j["reportReceived"] = text(m.report_received);
    j["txPower"] = text(m.tx_power);
    j["comments"] = text(m.comments);
    j["name"] = text(m.name);
    j["timeOn"] = date_time(m.time_on);
    j["operatorCall"] = text(m.operator_call);
    j["myCall"] = text(m.my_call);
    j["myGrid"] = text(m.my_grid);
    j["exchangeSent"] = text(m.exchange_sent);
    j["exchangeReceived"] = text(m.exchange_received);
    j["propagationMode"] = text(m.propagation_mode);
    return j;
}

Json to_json(const LoggedAdif& m) {
    Json j = head("logged_adif", m.header);
    j["adif"] = text(m.adif);
    return j;
}

}  // namespace

nlohmann::ordered_json message_to_json(const Message& message) {
    // std::visit picks the to_json overload by the alternative held; each of the four Message
    // types has one.
    const Json raw = std::visit([](const auto& m) { return to_json(m); }, message);
    // The texts are the sender's bytes; writing with replacement and reading
    // back leaves every one valid UTF-8, so no later writer can fail on them.
    return Json::parse(raw.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace varlune::wsjtx
