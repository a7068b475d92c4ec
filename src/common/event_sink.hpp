// Where the host's services send events to the page: one call, the event's
// name (common/host_events.hpp and the subsystems' own names) and its JSON
// payload. The window shell delivers them; main hands every service the one
// sink it builds, and tests record what reaches it.
#pragma once

#include "common/json.hpp"

#include <string>

namespace varlune {

class EventSink {
public:
    virtual ~EventSink() = default;
    // Sends `payload` to every page listener of `event`. Any thread: the
    // delivery is posted to the window's thread. Nothing is sent before the
    // window exists or after it is gone.
    virtual void emit(const std::string& event, const Json& payload) = 0;
};

}  // namespace varlune
