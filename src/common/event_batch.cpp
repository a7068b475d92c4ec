#include "common/event_batch.hpp"

#include "common/reply_writer.hpp"

namespace varlune {

std::string event_call_script(const std::string& event, const nlohmann::ordered_json& payload) {
    return "window.__varluneHostEmit && window.__varluneHostEmit(" +
           write_event_payload(nlohmann::ordered_json(event)) + ", " + write_event_payload(payload) + ");";
}

bool EventBatch::add(std::string event, nlohmann::ordered_json payload) {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(std::move(event), std::move(payload));
    return m_events.size() == 1;
}

std::string EventBatch::take_script() {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    {
        std::lock_guard lock(m_mutex);
        events.swap(m_events);
    }
    std::string script;
    for (const auto& [event, payload] : events) {
        script += event_call_script(event, payload);
        script += '\n';
    }
    return script;
}

}  // namespace varlune
