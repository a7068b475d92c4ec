// The SQL service on real SQLite: names, binding of $n values, results.
#include "main/services/sql_service.hpp"
#include "platform/files.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <filesystem>

using namespace varlune;
namespace fs = std::filesystem;

namespace {

class SqlServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("varlune-sql-test-" + std::to_string(::getpid())) / "config";
        fs::remove_all(folder.parent_path());
    }
    void TearDown() override { fs::remove_all(folder.parent_path()); }
    fs::path folder;
};

}  // namespace

TEST_F(SqlServiceTest, LoadCreatesFolderAndFileAndReturnsTheName) {
    SqlService sql(folder);
    auto name = sql.load("sqlite:varlune.db");
    ASSERT_TRUE(name.has_value()) << name.error();
    EXPECT_EQ(*name, "sqlite:varlune.db");
    EXPECT_TRUE(fs::exists(folder / "varlune.db"));
    EXPECT_TRUE(sql.load("sqlite:varlune.db").has_value());  // a second load is the same database
}

TEST_F(SqlServiceTest, NamesThatWouldLeaveTheFolderAreRefused) {
    SqlService sql(folder);
    for (const char* bad : {"varlune.db", "sqlite:", "sqlite:../escape.db", "sqlite:/etc/passwd", "sqlite:a/b.db",
                            "sqlite:..", "sqlite:a\\b.db"}) {
        EXPECT_FALSE(sql.load(bad).has_value()) << bad;
    }
    EXPECT_FALSE(fs::exists(folder.parent_path() / "escape.db"));
}

TEST_F(SqlServiceTest, ValuesAreBoundNeverSplicedAndMapBackByType) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    ASSERT_TRUE(
        sql.execute(db, "CREATE TABLE q (id TEXT PRIMARY KEY, n INTEGER, f REAL, t TEXT, z TEXT)", Json::array())
            .has_value());
    const Json values = {"x'); DROP TABLE q; --", 42, 14.074, "ñandú", nullptr};
    auto inserted = sql.execute(db, "INSERT INTO q (id, n, f, t, z) VALUES ($1, $2, $3, $4, $5)", values);
    ASSERT_TRUE(inserted.has_value()) << inserted.error();
    EXPECT_EQ(*inserted, Json::array({1, 1}));
    auto rows = sql.select(db, "SELECT * FROM q WHERE n = $1 AND id = $2", Json{42, "x'); DROP TABLE q; --"});
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    const Json& row = (*rows)[0];
    EXPECT_EQ(row["id"], "x'); DROP TABLE q; --");
    EXPECT_EQ(row["n"], 42);
    EXPECT_DOUBLE_EQ(row["f"].get<double>(), 14.074);
    EXPECT_EQ(row["t"], "ñandú");
    EXPECT_TRUE(row["z"].is_null());
    // Column order is kept as selected.
    EXPECT_EQ(row.begin().key(), "id");
}

TEST_F(SqlServiceTest, RepeatedAndOutOfOrderNumbersTakeTheirOwnValue) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    auto rows = sql.select(db, "SELECT $2 AS b, $1 AS a, $2 || $2 AS bb", Json{"uno", "dos"});
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ((*rows)[0], (Json{{"b", "dos"}, {"a", "uno"}, {"bb", "dosdos"}}));
    EXPECT_FALSE(sql.select(db, "SELECT $3", Json{"uno"}).has_value());
}

TEST_F(SqlServiceTest, AQueryHoldingANulIsRefusedAndTheDatabaseStaysUsable) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    // SQLite stops reading at the NUL; the statement loop used to spin there
    // for ever, holding the database.
    for (const std::string query : {std::string("SELECT 1\0x", 10), std::string("\0", 1)}) {
        EXPECT_FALSE(sql.select(db, query, Json::array()).has_value());
        EXPECT_FALSE(sql.execute(db, query, Json::array()).has_value());
    }
    auto rows = sql.select(db, "SELECT 1 AS uno", Json::array());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ((*rows)[0]["uno"], 1);
}

TEST_F(SqlServiceTest, ExecuteReportsRowsAffectedAndLastId) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    sql.execute(db, "CREATE TABLE r (id INTEGER PRIMARY KEY, v TEXT)", Json::array()).value();
    sql.execute(db, "INSERT INTO r (v) VALUES ($1)", Json{"a"}).value();
    EXPECT_EQ(sql.execute(db, "INSERT INTO r (v) VALUES ($1)", Json{"b"}).value(), Json::array({1, 2}));
    EXPECT_EQ(sql.execute(db, "UPDATE r SET v = $1", Json{"c"}).value()[0], 2);
    EXPECT_EQ(sql.execute(db, "DELETE FROM r WHERE v = $1", Json{"zzz"}).value()[0], 0);
}

TEST_F(SqlServiceTest, ErrorsAreTextsAndClosedDatabasesAreGone) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    auto bad = sql.execute(db, "INSERT INTO missing VALUES ($1)", Json{1});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("no such table"), std::string::npos);
    EXPECT_TRUE(sql.close(db).has_value());
    EXPECT_FALSE(sql.select(db, "SELECT 1", Json::array()).has_value());
    EXPECT_FALSE(sql.close(db).has_value());
}

// A commit is one append to the write-ahead log, synced in full (a saved row
// survives a power cut): what a statement wrote is already in the files
// another connection reads while the service still holds its own.
TEST_F(SqlServiceTest, ConnectionsWriteAheadAndCommitsAreInTheFilesAtOnce) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    EXPECT_EQ(sql.select(db, "PRAGMA journal_mode", Json::array()).value()[0]["journal_mode"], "wal");
    EXPECT_EQ(sql.select(db, "PRAGMA synchronous", Json::array()).value()[0]["synchronous"], 2);  // FULL
    sql.execute(db, "CREATE TABLE q (id TEXT PRIMARY KEY)", Json::array()).value();
    sql.execute(db, "INSERT INTO q (id) VALUES ($1)", Json{"QZ1AA"}).value();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(platform::path_text(folder / "t.db").c_str(), &other, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT id FROM q", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "QZ1AA");
    sqlite3_finalize(stmt);
    sqlite3_close_v2(other);
}

// The page's SQL reaches its own database file and nothing else: attaching
// another file (directly or through VACUUM INTO), loading an extension and
// writing the schema by hand are refused, and no file appears outside.
TEST_F(SqlServiceTest, StatementsThatReachPastTheDatabaseAreRefused) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    const fs::path outside = folder.parent_path() / "outside.db";
    const std::string quoted = "'" + outside.string() + "'";
    const std::string refused[] = {
        "ATTACH DATABASE " + quoted + " AS x",
        "ATTACH " + quoted + " AS x; CREATE TABLE x.t (a)",
        "ATTACH DATABASE ':memory:' AS m",
        "VACUUM INTO " + quoted,
        "DETACH DATABASE main",
        "SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')",
        "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'x' WHERE name = 'q'",
    };
    ASSERT_TRUE(sql.execute(db, "CREATE TABLE q (a TEXT)", Json::array()).has_value());
    for (const auto& statement : refused) {
        EXPECT_FALSE(sql.execute(db, statement, Json::array()).has_value()) << statement;
        EXPECT_FALSE(sql.select(db, statement, Json::array()).has_value()) << statement;
        EXPECT_FALSE(fs::exists(outside)) << statement;
    }
    // The database is intact afterwards.
    EXPECT_EQ(sql.select(db, "SELECT name FROM sqlite_schema WHERE name = 'q'", Json::array()).value(),
              (Json::array({{{"name", "q"}}})));
}

// What the page's own statements use keeps working under the hardening:
// schema versions through PRAGMA user_version, transactions, indexes and a
// trigger.
TEST_F(SqlServiceTest, ThePagesOwnStatementsKeepWorking) {
    SqlService sql(folder);
    const std::string db = sql.load("sqlite:t.db").value();
    const char* script = R"SQL(
        BEGIN;
        CREATE TABLE IF NOT EXISTS qsos (id TEXT PRIMARY KEY, estado TEXT NOT NULL, cambios INTEGER DEFAULT 0);
        CREATE INDEX IF NOT EXISTS qsos_estado ON qsos (estado);
        CREATE TRIGGER IF NOT EXISTS qsos_cuenta AFTER UPDATE ON qsos
          BEGIN UPDATE qsos SET cambios = cambios + 1 WHERE id = NEW.id AND NEW.cambios = OLD.cambios; END;
        PRAGMA user_version = 3;
        COMMIT;)SQL";
    auto done = sql.execute(db, script, Json::array());
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(sql.select(db, "PRAGMA user_version", Json::array()).value(), (Json::array({{{"user_version", 3}}})));
    sql.execute(db, "INSERT INTO qsos (id, estado) VALUES ($1, 'pendiente')", Json{"a"}).value();
    sql.execute(db, "UPDATE qsos SET estado = 'sincronizado' WHERE id = $1", Json{"a"}).value();
    EXPECT_EQ(sql.select(db, "SELECT cambios FROM qsos", Json::array()).value(), (Json::array({{{"cambios", 1}}})));
    EXPECT_TRUE(sql.select(db, "PRAGMA table_info(qsos)", Json::array()).has_value());
    EXPECT_TRUE(sql.execute(db, "PRAGMA foreign_keys = ON", Json::array()).has_value());
}
