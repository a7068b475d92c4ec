// SQLite storage of the stand-in (see store.hpp).
#include "store.hpp"

#include <stdexcept>

#include <sqlite3.h>

namespace localcloud {
namespace {

// A prepared statement bound by position; finalised on scope exit.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
        }
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    // Gives true while a row is ready and false once the statement is done; any other result code
    // throws with the connection's message.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
        }
        return false;
    }
    std::string text(int col) {
        // A NULL column gives an empty string. The length comes from sqlite3_column_bytes, so text
        // holding NUL bytes is kept whole.
        const auto* p = sqlite3_column_text(m_stmt, col);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
                 : std::string();
    }
    std::int64_t integer(int col) { return sqlite3_column_int64(m_stmt, col); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// Every statement uses IF NOT EXISTS, so reopening an existing file keeps its data.
// docs_by_collection serves the parent-and-collection lookups of list_docs.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS docs (
  name TEXT PRIMARY KEY, parent TEXT NOT NULL, collection TEXT NOT NULL,
  fields TEXT NOT NULL, create_time TEXT NOT NULL, update_time TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS docs_by_collection ON docs(parent, collection);
CREATE TABLE IF NOT EXISTS users (
  uid TEXT PRIMARY KEY, email TEXT NOT NULL, password_hash TEXT NOT NULL, display_name TEXT NOT NULL,
  disabled INTEGER NOT NULL, email_verified INTEGER NOT NULL, created_at INTEGER NOT NULL,
  last_login_at INTEGER NOT NULL, google_sub TEXT NOT NULL, google_email TEXT NOT NULL, google_name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS refresh_tokens (token_hash TEXT PRIMARY KEY, uid TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS reports (id INTEGER PRIMARY KEY, uid TEXT NOT NULL, received_at TEXT NOT NULL, payload TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// Splits a document path at its last two slashes. "users/u1/qsos/q9" gives last=13 and before=8,
// so parent "users/u1" and collection "qsos".
std::pair<std::string, std::string> parent_and_collection(const std::string& name) {
    const auto last = name.rfind('/');
    const auto before = name.rfind('/', last - 1);
    return {name.substr(0, before), name.substr(before + 1, last - before - 1)};
}

// The column order must match the SELECT lists in get_doc and list_docs: name, fields,
// create_time, update_time.
StoredDoc doc_from(Stmt& s) { return StoredDoc{s.text(0), Json::parse(s.text(1)), s.text(2), s.text(3)}; }

User user_from(Stmt& s) {
    User u;
    u.uid = s.text(0);
    u.email = s.text(1);
    u.password_hash = s.text(2);
    u.display_name = s.text(3);
    u.disabled = s.integer(4) != 0;
    u.email_verified = s.integer(5) != 0;
    u.created_at_ms = s.integer(6);
    u.last_login_at_ms = s.integer(7);
    u.google_sub = s.text(8);
    u.google_email = s.text(9);
    u.google_name = s.text(10);
    return u;
}

// The order here sets the indices read in user_from and the positions ?1 to ?11 bound in put_user;
// all three must change together.
constexpr const char* USER_COLUMNS =
    "uid, email, password_hash, display_name, disabled, email_verified, created_at, last_login_at, google_sub, "
    "google_email, google_name";

}  // namespace

std::expected<Store, std::string> Store::open(const std::string& path) {
    sqlite3* db = nullptr;
    // sqlite3_open can hand back a handle even when it fails, so it is closed here. A null handle
    // means allocation failed, and closing null does nothing.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        std::string err = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return std::unexpected(err);
    }
    char* err = nullptr;
    if (sqlite3_exec(db, SCHEMA, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = err ? err : "schema";
        sqlite3_free(err);
        sqlite3_close(db);
        return std::unexpected(text);
    }
    return Store(db);
}

// The moved-from Store gets a null handle, so its destructor does not close the connection now
// owned here.
Store::Store(Store&& other) noexcept : m_db(other.m_db) { other.m_db = nullptr; }

Store::~Store() {
    if (m_db) {
        sqlite3_close(m_db);
    }
}

void Store::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string text = err ? err : "exec";
        sqlite3_free(err);
        throw std::runtime_error("sqlite: " + text);
    }
}

bool Store::is_empty() {
    // Counts only documents and users; tokens, reports and settings do not make the store
    // non-empty. The aggregate always yields one row, so step's result is not checked.
    Stmt s(m_db, "SELECT (SELECT count(*) FROM docs) + (SELECT count(*) FROM users)");
    s.step();
    return s.integer(0) == 0;
}

void Store::clear_all() {
    // The settings table is left out, so settings survive a reset.
    exec("DELETE FROM docs; DELETE FROM users; DELETE FROM refresh_tokens; DELETE FROM reports;");
}

// IMMEDIATE takes the write lock at BEGIN rather than at the first write. Each begin must be
// followed by commit or rollback; a second BEGIN while one is open fails and throws.
void Store::begin() { exec("BEGIN IMMEDIATE"); }
void Store::commit() { exec("COMMIT"); }
void Store::rollback() { exec("ROLLBACK"); }

std::optional<StoredDoc> Store::get_doc(const std::string& name) {
    Stmt s(m_db, "SELECT name, fields, create_time, update_time FROM docs WHERE name = ?1");
    s.bind(1, name);
    if (!s.step()) {
        return std::nullopt;
    }
    return doc_from(s);
}

std::vector<StoredDoc> Store::list_docs(const std::string& parent, const std::string& collection,
                                        bool all_descendants) {
    // With all_descendants, ?1 is compared twice: as the exact parent, or as a prefix followed by
    // '/'. For parent "users/u1" this matches "users/u1" and "users/u1/logs/l2" but not
    // "users/u10".
    Stmt s(m_db, all_descendants
                     ? "SELECT name, fields, create_time, update_time FROM docs WHERE collection = ?2 AND "
                       "(parent = ?1 OR substr(parent, 1, length(?1) + 1) = ?1 || '/')"
                     : "SELECT name, fields, create_time, update_time FROM docs WHERE parent = ?1 AND collection = ?2");
    s.bind(1, parent).bind(2, collection);
    std::vector<StoredDoc> out;
    while (s.step()) {
        out.push_back(doc_from(s));
    }
    return out;
}

void Store::put_doc(const StoredDoc& doc) {
    // parent and collection are derived from the name on every write, so they always agree with
    // it.
    const auto [parent, collection] = parent_and_collection(doc.name);
    // REPLACE overwrites the whole row, create_time included, so an update must carry the earlier
    // create_time.
    Stmt s(m_db,
           "INSERT OR REPLACE INTO docs (name, parent, collection, fields, create_time, update_time) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    s.bind(1, doc.name).bind(2, parent).bind(3, collection).bind(4, doc.fields.dump()).bind(5, doc.create_time);
    s.bind(6, doc.update_time);
    s.step();
}

void Store::remove_doc(const std::string& name) {
    Stmt s(m_db, "DELETE FROM docs WHERE name = ?1");
    s.bind(1, name);
    s.step();
}

std::optional<User> Store::user_by_uid(const std::string& uid) {
    Stmt s(m_db, (std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE uid = ?1").c_str());
    s.bind(1, uid);
    return s.step() ? std::optional<User>(user_from(s)) : std::nullopt;
}

std::optional<User> Store::user_by_email(const std::string& email) {
    Stmt s(
        m_db,
        (std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE email <> '' AND lower(email) = lower(?1)").c_str());
    s.bind(1, email);
    return s.step() ? std::optional<User>(user_from(s)) : std::nullopt;
}

std::optional<User> Store::user_by_google_sub(const std::string& sub) {
    Stmt s(m_db,
           (std::string("SELECT ") + USER_COLUMNS + " FROM users WHERE google_sub <> '' AND google_sub = ?1").c_str());
    s.bind(1, sub);
    return s.step() ? std::optional<User>(user_from(s)) : std::nullopt;
}

void Store::put_user(const User& u) {
    Stmt s(m_db, (std::string("INSERT OR REPLACE INTO users (") + USER_COLUMNS +
                  ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
                     .c_str());
    s.bind(1, u.uid).bind(2, u.email).bind(3, u.password_hash).bind(4, u.display_name);
    // The flags are stored as 0 or 1, and user_from reads any non-zero value back as true.
    s.bind(5, std::int64_t{u.disabled}).bind(6, std::int64_t{u.email_verified}).bind(7, u.created_at_ms);
    s.bind(8, u.last_login_at_ms).bind(9, u.google_sub).bind(10, u.google_email).bind(11, u.google_name);
    s.step();
}

void Store::add_refresh_token(const std::string& token_hash, const std::string& uid) {
    // A token hash maps to one uid; adding the same hash again reassigns it instead of failing.
    Stmt s(m_db, "INSERT OR REPLACE INTO refresh_tokens (token_hash, uid) VALUES (?1, ?2)");
    s.bind(1, token_hash).bind(2, uid);
    s.step();
}

std::optional<std::string> Store::refresh_token_uid(const std::string& token_hash) {
    Stmt s(m_db, "SELECT uid FROM refresh_tokens WHERE token_hash = ?1");
    s.bind(1, token_hash);
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

void Store::add_report(const StoredReport& r) {
    // id is left to SQLite's INTEGER PRIMARY KEY, which grows with each insert, so reports()
    // returns reports in the order they arrived.
    Stmt s(m_db, "INSERT INTO reports (uid, received_at, payload) VALUES (?1, ?2, ?3)");
    s.bind(1, r.uid).bind(2, r.received_at).bind(3, r.payload.dump());
    s.step();
}

std::vector<StoredReport> Store::reports() {
    Stmt s(m_db, "SELECT uid, received_at, payload FROM reports ORDER BY id");
    std::vector<StoredReport> out;
    while (s.step()) {
        out.push_back(StoredReport{s.text(0), s.text(1), Json::parse(s.text(2))});
    }
    return out;
}

std::optional<std::string> Store::setting(const std::string& key) {
    Stmt s(m_db, "SELECT value FROM settings WHERE key = ?1");
    s.bind(1, key);
    return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

void Store::set_setting(const std::string& key, const std::string& value) {
    // Setting an existing key replaces its value.
    Stmt s(m_db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
    s.bind(1, key).bind(2, value);
    s.step();
}

}  // namespace localcloud
