// Billed document reads per request (see read_log.hpp).
#include "read_log.hpp"

namespace localcloud {

// seq is the request count after the increment, so the first entry has seq 1. seq keeps rising
// after old entries are dropped, so the oldest kept seq shows how many were dropped. One pop is
// enough because each add pushes one entry.
void ReadLog::add(std::string method, std::string path, std::int64_t reads) {
    m_total += reads;
    ++m_requests;
    m_kept.push_back(Entry{m_requests, std::move(method), std::move(path), reads});
    if (m_kept.size() > KEPT_REQUESTS) {
        m_kept.pop_front();
    }
}

// Resetting m_requests makes the next request seq 1 again.
void ReadLog::clear() {
    m_total = 0;
    m_requests = 0;
    m_kept.clear();
}

Json ReadLog::to_json() const {
    Json kept = Json::array();
    for (const auto& e : m_kept) {
        kept.push_back({{"seq", e.seq}, {"method", e.method}, {"path", e.path}, {"reads", e.reads}});
    }
    return {{"total", m_total}, {"requests", m_requests}, {"kept", kept}};
}

}  // namespace localcloud
