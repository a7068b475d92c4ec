#include "common/event_batch.hpp"

#include "common/reply_writer.hpp"

namespace varlune {

std::string event_call_script(const std::string& event, const nlohmann::ordered_json& payload) {
    return "window.__varluneHostEmit && window.__varluneHostEmit(" +
           write_event_payload(nlohmann::ordered_json(event)) + ", " + write_event_payload(payload) + ");";
}

// The event's call is written on the caller's thread, so that the main thread
// only hands the gathered text to the web view.
bool EventBatch::add(const std::string& event, const nlohmann::ordered_json& payload) {
    std::string call = event_call_script(event, payload);
    call += '\n';
    std::lock_guard lock(m_mutex);
    const bool was_empty = m_script.empty();
    m_script += call;
    return was_empty;
}

std::string EventBatch::take_script() {
    std::string script;
    std::lock_guard lock(m_mutex);
    script.swap(m_script);
    return script;
}

}  // namespace varlune
