// Qt date-times of the protocol as calendar text. Qt counts days as Julian
// day numbers (2451545 is 1 January 2000) and milliseconds since midnight.
// Standard library only.
#pragma once

#include "wsjtx/messages.hpp"

#include <optional>
#include <string>

namespace varlune::wsjtx {

// A date in the years 1 to 9999, a time of day below 24 h and, for spec 2,
// an offset within Qt's ±14 h. Qt's null date-time fails this test.
bool is_valid(const DateTime& value);

// The wall-clock time as the sender wrote it: "2024-05-01T13:45:07.123".
std::string wall_clock_text(const DateTime& value);

// The UTC instant ("2024-05-01T13:45:07.123Z") when it can be known here:
// spec 1 (UTC); spec 2 (offset); spec 0 (local), which is taken as UTC
// because both programs log UTC and JTDX labels it local; spec 3 when the
// zone is UTC or a fixed "UTC±hh:mm" zone. nullopt for other zones, which
// the page resolves with its own time-zone data, and for an invalid value.
std::optional<std::string> utc_text(const DateTime& value);

}  // namespace varlune::wsjtx
