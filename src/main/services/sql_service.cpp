#include "main/services/sql_service.hpp"
#include "common/try.hpp"

#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "platform/files.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <charconv>

namespace varlune {

struct SqlService::Database {
    std::mutex mutex;
    sqlite3* handle = nullptr;
    ~Database() {
        if (handle != nullptr) {
            sqlite3_close_v2(handle);
        }
    }
};

namespace {

constexpr std::string_view PREFIX = "sqlite:";

// Only a plain file name inside the configuration folder is accepted: the
// name must not reach another folder.
std::expected<std::string, std::string> file_name_of(const std::string& name) {
    if (!name.starts_with(PREFIX)) {
        return std::unexpected(fmt::format("Nombre de base de datos inválido: {}", name));
    }
    std::string file = name.substr(PREFIX.size());
    if (file.empty() || file == "." || file == ".." || file.find_first_of("/\\") != std::string::npos ||
        file.find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("Nombre de base de datos inválido: {}", name));
    }
    return file;
}

class Statement {
public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(m_stmt); }
    sqlite3_stmt** out() { return &m_stmt; }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

std::string db_error(sqlite3* db) { return fmt::format("error de la base de datos: {}", sqlite3_errmsg(db)); }

// The page reaches only its own database file: no statement may attach
// another file. VACUUM INTO reaches the authorizer as an attach of its target
// file, so it is refused with ATTACH; everything else the page's statements
// do (tables, indexes, triggers, PRAGMA user_version) is allowed.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) {
        return SQLITE_DENY;
    }
    return SQLITE_OK;
}

// Hardening of every connection the page uses: no attached databases, the
// defensive mode (no writes to the schema or shadow tables by hand, no
// corrupting pragmas), no extensions, and functions with side effects kept
// out of the schema (triggers and views do not run them).
std::expected<void, std::string> harden(sqlite3* db) {
    int applied = 0;
    const bool ok = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &applied) == SQLITE_OK && applied == 1 &&
                    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &applied) == SQLITE_OK &&
                    applied == 0 && sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &applied) == SQLITE_OK &&
                    applied == 0 && sqlite3_set_authorizer(db, authorize, nullptr) == SQLITE_OK;
    if (!ok) {
        return std::unexpected(db_error(db));
    }
    sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
    return {};
}

// The journal of every connection: a write-ahead log with a full sync of the
// log at every commit. A commit is then one append and one fsync of the log,
// instead of the two or three fsyncs of a rollback journal, and a row the
// operator was told is "Guardado localmente" survives not only the program
// being killed but also a power cut or an operating-system crash: in the
// field (generators, car batteries) a power cut is exactly what happens, and
// synchronous = NORMAL would lose every commit since the last checkpoint.
// Where the log cannot be used (the file is locked by another program, a file
// system without shared memory), the connection keeps the rollback journal
// and its full syncs: slower, never less safe.
void use_write_ahead_log(sqlite3* db) {
    Statement stmt;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, stmt.out(), nullptr) != SQLITE_OK ||
        sqlite3_step(stmt.get()) != SQLITE_ROW) {
        return;
    }
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (mode != nullptr && std::string_view(mode) == "wal") {
        sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    }
}

// Binds parameter i of the statement: "$n" takes the n-th value; "?" and
// "?n" take the value at their own index.
std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
    const int count = sqlite3_bind_parameter_count(stmt);
    for (int i = 1; i <= count; ++i) {
        std::size_t index = static_cast<std::size_t>(i);
        if (const char* pname = sqlite3_bind_parameter_name(stmt, i); pname != nullptr) {
            std::string_view n(pname + 1);
            std::size_t parsed = 0;
            auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), parsed);
            if (ec != std::errc() || end != n.data() + n.size() || parsed == 0) {
                return std::unexpected(fmt::format("parámetro no admitido: {}", pname));
            }
            index = parsed;
        }
        if (index > values.size()) {
            return std::unexpected(fmt::format("falta el valor del parámetro ${}", index));
        }
        const Json& v = values[index - 1];
        int rc = SQLITE_OK;
        if (v.is_null()) {
            rc = sqlite3_bind_null(stmt, i);
        } else if (v.is_boolean()) {
            rc = sqlite3_bind_int(stmt, i, v.get<bool>() ? 1 : 0);
        } else if (v.is_number_integer() || v.is_number_unsigned()) {
            rc = sqlite3_bind_int64(stmt, i, v.get<std::int64_t>());
        } else if (v.is_number_float()) {
            rc = sqlite3_bind_double(stmt, i, v.get<double>());
        } else if (v.is_string()) {
            const auto& s = v.get_ref<const std::string&>();
            rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        } else {
            const std::string s = v.dump();
            rc = sqlite3_bind_text(stmt, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) {
            return std::unexpected(db_error(db));
        }
    }
    return {};
}

Json column_value(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: return sqlite3_column_int64(stmt, column);
    case SQLITE_FLOAT: return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT:
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
    case SQLITE_BLOB: {
        Json bytes = Json::array();
        const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
        for (int b = 0; b < sqlite3_column_bytes(stmt, column); ++b) {
            bytes.push_back(data[b]);
        }
        return bytes;
    }
    default: return nullptr;
    }
}

// Runs every statement of `query`; collects rows when `rows` is given.
std::expected<void, std::string> run(sqlite3* db, const std::string& query, const Json& values, Json* rows) {
    // SQLite ends a statement's text at a NUL without moving past it: the
    // loop below would prepare the same empty rest for ever.
    if (query.find('\0') != std::string::npos) {
        return std::unexpected(std::string("La consulta contiene un carácter nulo."));
    }
    const char* tail = query.c_str();
    const char* end = query.c_str() + query.size();
    while (tail < end) {
        Statement stmt;
        if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), stmt.out(), &tail) != SQLITE_OK) {
            return std::unexpected(db_error(db));
        }
        if (stmt.get() == nullptr) {
            continue;  // white space or a comment
        }
        if (auto bound = bind_values(db, stmt.get(), values); !bound) {
            return bound;
        }
        for (;;) {
            const int rc = sqlite3_step(stmt.get());
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                return std::unexpected(db_error(db));
            }
            if (rows != nullptr) {
                Json row = Json::object();
                const int columns = sqlite3_column_count(stmt.get());
                for (int c = 0; c < columns; ++c) {
                    row[sqlite3_column_name(stmt.get(), c)] = column_value(stmt.get(), c);
                }
                rows->push_back(std::move(row));
            }
        }
    }
    return {};
}

}  // namespace

SqlService::SqlService(std::filesystem::path folder) : m_folder(std::move(folder)) {}

SqlService::~SqlService() = default;

std::expected<std::string, std::string> SqlService::load(const std::string& name) {
    const auto file = TRY(file_name_of(name));
    std::lock_guard lock(m_mutex);
    if (m_open.contains(name)) {
        return name;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (ec) {
        return std::unexpected(
            fmt::format("No se pudo crear la carpeta {}: {}", platform::path_text(m_folder), ec.message()));
    }
    auto db = std::make_shared<Database>();
    const auto path = m_folder / platform::path_from_text(file);
    // SQLite takes UTF-8 file names on every OS.
    if (sqlite3_open_v2(platform::path_text(path).c_str(), &db->handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::string reason = db->handle != nullptr ? sqlite3_errmsg(db->handle) : "sin memoria";
        return std::unexpected(fmt::format("No se pudo abrir la base {}: {}", platform::path_text(path), reason));
    }
    if (auto hardened = harden(db->handle); !hardened) {
        return std::unexpected(
            fmt::format("No se pudo abrir la base {}: {}", platform::path_text(path), hardened.error()));
    }
    sqlite3_busy_timeout(db->handle, 5000);
    use_write_ahead_log(db->handle);
    m_open.emplace(name, std::move(db));
    return name;
}

std::expected<std::shared_ptr<SqlService::Database>, std::string> SqlService::find(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(name);
    if (it == m_open.end()) {
        return std::unexpected(fmt::format("La base de datos {} no está abierta.", name));
    }
    return it->second;
}

std::expected<Json, std::string> SqlService::execute(const std::string& name, const std::string& query,
                                                     const Json& values) {
    const auto db = TRY(find(name));
    std::lock_guard lock(db->mutex);
    sqlite3* h = db->handle;
    const auto before = sqlite3_total_changes64(h);
    TRY(run(h, query, values, nullptr));
    return Json::array({sqlite3_total_changes64(h) - before, sqlite3_last_insert_rowid(h)});
}

std::expected<Json, std::string> SqlService::select(const std::string& name, const std::string& query,
                                                    const Json& values) {
    const auto db = TRY(find(name));
    std::lock_guard lock(db->mutex);
    Json rows = Json::array();
    TRY(run(db->handle, query, values, &rows));
    return rows;
}

std::expected<void, std::string> SqlService::close(const std::string& name) {
    std::shared_ptr<Database> db;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_open.find(name);
        if (it == m_open.end()) {
            return std::unexpected(fmt::format("La base de datos {} no está abierta.", name));
        }
        db = std::move(it->second);
        m_open.erase(it);
    }
    std::lock_guard lock(db->mutex);  // waits for a statement still running
    return {};
}

void SqlService::register_with(Dispatcher& dispatcher) {
    auto values_of = [](const Json& a, std::string_view command) -> std::expected<Json, std::string> {
        if (!a.contains("values") || a["values"].is_null()) {
            return Json::array();
        }
        return args::required_array(a, command, "values");
    };
    dispatcher.add_service("sql.load", [this](const Json& a) -> CallResult {
        const auto db = TRY(args::required_string(a, "sql.load", "db"));
        return to_call_result(load(db));
    });
    dispatcher.add_service("sql.execute", [this, values_of](const Json& a) -> CallResult {
        const auto db = TRY(args::required_string(a, "sql.execute", "db"));
        const auto query = TRY(args::required_string(a, "sql.execute", "query"));
        const auto values = TRY(values_of(a, "sql.execute"));
        return execute(db, query, values);
    });
    dispatcher.add_service("sql.select", [this, values_of](const Json& a) -> CallResult {
        const auto db = TRY(args::required_string(a, "sql.select", "db"));
        const auto query = TRY(args::required_string(a, "sql.select", "query"));
        const auto values = TRY(values_of(a, "sql.select"));
        return select(db, query, values);
    });
    dispatcher.add_service("sql.close", [this](const Json& a) -> CallResult {
        const auto db = TRY(args::required_string(a, "sql.close", "db"));
        return to_call_result(close(db));
    });
}

}  // namespace varlune
