// The stand-in's persistent state in SQLite: documents, accounts, refresh
// tokens, received error reports and a few settings. One connection; callers
// serialise access (the server holds one lock around every request's work).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "query.hpp"

struct sqlite3;

namespace localcloud {

struct User {
    std::string uid;
    std::string email;          // empty when the account has none
    std::string password_hash;  // libsodium pwhash string; empty for Google-only accounts
    std::string display_name;
    bool disabled = false;
    bool email_verified = false;
    std::int64_t created_at_ms = 0;
    std::int64_t last_login_at_ms = 0;
    std::string google_sub;  // linked Google account, empty when none
    std::string google_email;
    std::string google_name;
};

struct StoredReport {
    std::string uid;
    std::string received_at;
    Json payload;
};

class Store {
public:
    // ":memory:" or a file path.
    static std::expected<Store, std::string> open(const std::string& path);
    Store(Store&& other) noexcept;
    Store& operator=(Store&&) = delete;
    Store(const Store&) = delete;
    ~Store();

    bool is_empty();
    void clear_all();  // documents, accounts, tokens and reports (settings stay)

    void begin();
    void commit();
    void rollback();

    std::optional<StoredDoc> get_doc(const std::string& name);
    // Documents whose collection id is `collection` directly under `parent`
    // (or anywhere below it with `all_descendants`).
    std::vector<StoredDoc> list_docs(const std::string& parent, const std::string& collection, bool all_descendants);
    void put_doc(const StoredDoc& doc);
    void remove_doc(const std::string& name);

    std::optional<User> user_by_uid(const std::string& uid);
    std::optional<User> user_by_email(const std::string& email);
    std::optional<User> user_by_google_sub(const std::string& sub);
    void put_user(const User& user);

    void add_refresh_token(const std::string& token_hash, const std::string& uid);
    std::optional<std::string> refresh_token_uid(const std::string& token_hash);

    void add_report(const StoredReport& report);
    std::vector<StoredReport> reports();

    std::optional<std::string> setting(const std::string& key);
    void set_setting(const std::string& key, const std::string& value);

private:
    explicit Store(sqlite3* db) : m_db(db) {}
    void exec(const char* sql);
    sqlite3* m_db;
};

}  // namespace localcloud
