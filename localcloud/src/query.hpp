// Evaluation of a Firestore structured query over a collection's documents:
// filters, ordering (with the __name__ tie-break), cursors, offset and limit.
// The SDK does none of this itself, so the stand-in must do all of it.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "values.hpp"

namespace localcloud {

struct StoredDoc {
    std::string name;  // full resource name: projects/P/databases/(default)/documents/...
    Json fields = Json::object();
    std::string create_time;
    std::string update_time;
};

// The collection a query reads: documents directly under `parent` (a full
// resource name ending in "/documents" or a document name) whose collection id
// is `collection_id`; with `all_descendants`, at any depth below `parent`.
struct QuerySource {
    std::string collection_id;
    bool all_descendants = false;
};

// Reads the `from` clause; an error text when it is not a single collection.
std::expected<QuerySource, std::string> query_source(const Json& structured_query);

// Filters, sorts and limits `docs` (all documents of the source). Returns the
// answer rows in order, or an error text for a query the stand-in rejects.
std::expected<std::vector<StoredDoc>, std::string> run_structured_query(const Json& structured_query,
                                                                        std::vector<StoredDoc> docs);

}  // namespace localcloud
