// Events on their way to the page, gathered between two turns of the main
// thread: any thread adds events, the main thread takes all that have
// gathered as one script and evaluates it once. A burst of events (a program
// announcing many messages within a few milliseconds) then costs the web
// view one evaluation instead of one per event, and the page still gets every
// event by itself, in the order they were added. Pure code: no GTK, no
// WebKit. Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace varlune {

// The page's function that hands an event to its listeners (installed by the
// bridge script): window.__varluneHostEmit(event, payload).
std::string event_call_script(const std::string& event, const nlohmann::ordered_json& payload);

class EventBatch {
public:
    // Adds an event. True when the batch was empty, that is when the caller
    // must have the main thread take it (one take per true).
    bool add(const std::string& event, const nlohmann::ordered_json& payload);
    // Everything added since the last take, as one script that calls the
    // page's function once per event, in order; "" when nothing was added.
    std::string take_script();

private:
    std::mutex m_mutex;
    // The calls of the events added since the last take, one per line.
    std::string m_script;
};

}  // namespace varlune
