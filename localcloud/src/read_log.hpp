// Document reads, counted as Cloud Firestore bills them: a document asked for
// by batchGet is one read whether it exists or not; a query costs one read per
// document it returns, and one when it returns none. Writes read nothing, and
// documents the access rules look at are not counted (the real project's rules
// are not these). Kept per request, so that tests and benchmarks can see what
// each save costs. The caller serialises access (Cloud holds its lock).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "values.hpp"

namespace localcloud {

class ReadLog {
public:
    // Requests kept for inspection; older ones are dropped (the totals keep them).
    static constexpr std::size_t KEPT_REQUESTS = 20000;

    // One answered request: "batchGet" with the path of its first document, or
    // "runQuery" with the collection queried ("activaciones/a1/qsos").
    void add(std::string method, std::string path, std::int64_t reads);
    void clear();
    // {total, requests, kept: [{seq, method, path, reads}]}, oldest first.
    Json to_json() const;

private:
    struct Entry {
        std::int64_t seq;
        std::string method;
        std::string path;
        std::int64_t reads;
    };
    std::int64_t m_total = 0;
    std::int64_t m_requests = 0;
    std::deque<Entry> m_kept;
};

}  // namespace localcloud
