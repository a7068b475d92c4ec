// The SQL service: SQLite files in the configuration folder, opened by name
// ("sqlite:varlune.db"). Values are always bound to the statement's numbered
// parameters ($1, $2, …), never spliced into its text. Each database is used
// by one thread at a time (its own lock). Any thread may call.
#pragma once

#include "common/json.hpp"

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varlune {

class Dispatcher;

class SqlService {
public:
    explicit SqlService(std::filesystem::path folder);
    ~SqlService();

    // Opens (creating folder and file when missing) and returns the name.
    std::expected<std::string, std::string> load(const std::string& name);
    // [rowsAffected, lastInsertId]. Every statement of the text runs, in order.
    std::expected<Json, std::string> execute(const std::string& name, const std::string& query, const Json& values);
    // A list of rows, each an object from column name to value.
    std::expected<Json, std::string> select(const std::string& name, const std::string& query, const Json& values);
    std::expected<void, std::string> close(const std::string& name);

    // Registers sql.load, sql.execute, sql.select, sql.close.
    void register_with(Dispatcher& dispatcher);

    struct Database;

private:
    std::expected<std::shared_ptr<Database>, std::string> find(const std::string& name);

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Database>> m_open;
};

}  // namespace varlune
