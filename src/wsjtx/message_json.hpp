// The event payload that the page receives for each decoded message: one
// JSON object with "type" ("heartbeat", "status", "qso_logged" or
// "logged_adif"), the sender's "id" and "schema", and the message's fields
// under camel-case names. A null or absent field is null. Date-times are
// {"utc", "wallClock", "timeSpec", "offsetSeconds", "zone"} (see
// date_time.hpp), or null for Qt's null date-time. Every text is valid
// UTF-8: a byte sequence that is not becomes U+FFFD.
#pragma once

#include "wsjtx/messages.hpp"

#include <nlohmann/json.hpp>

namespace varlune::wsjtx {

nlohmann::ordered_json message_to_json(const Message& message);

}  // namespace varlune::wsjtx
