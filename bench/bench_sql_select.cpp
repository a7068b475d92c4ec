// Benchmark: one select of a single row by primary key from a table of 1000
// rows, the statement the page sends through the bridge as `sql.select`, made
// here without WebKit: through the host's Dispatcher (the message text as the
// page sends it, parsed, handed to the worker pool, the registered sql.select
// handler, the reply's JSON text; what the bridge adds on top is WebKit's
// message passing and the GTK main loop), through the SqlService alone
// (binding from JSON, stepping, building the JSON rows) and with bare SQLite
// (one statement prepared once, bind, step, reset). All in the same run,
// interleaved in rounds so that all see the same machine load. Prints median
// and p99 of each. Not a test: it asserts nothing.
//
//   bench_sql_select [selects]     (default 1000 of each)
//
// The table and the statement are the ones bench/host_bench.ts uses through
// the bridge; keep them alike.
#include "summary.hpp"

#include "main/dispatcher.hpp"
#include "main/services/sql_service.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* CREATE_TABLE =
    "CREATE TABLE bench_rows (id INTEGER PRIMARY KEY, indicativo TEXT NOT NULL, frecuencia REAL NOT NULL, "
    "modo TEXT NOT NULL, payload TEXT NOT NULL)";
constexpr const char* FILL_TABLE =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
    "INSERT INTO bench_rows SELECT i, 'QZ' || i || 'ABC', 14.074 + i / 1000.0, 'FT8', printf('%0200d', i) FROM n";
constexpr const char* SELECT_ONE = "SELECT * FROM bench_rows WHERE id = $1";

// The same spread of keys as the bridge side: every row, in a scattered order.
long long key_for(int i) { return (static_cast<long long>(i) * 7919) % 1000 + 1; }

using varlune::bench::summarise;
using varlune::bench::Summary;

[[noreturn]] void fail(const std::string& what) {
    fmt::print(stderr, "bench_sql_select: {}\n", what);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const int selects = argc > 1 ? std::max(100, std::atoi(argv[1])) : 1000;
    const int rounds = 10;
    const int per_round = selects / rounds;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("varlune-bench-sql-{}", getpid());
    std::filesystem::create_directories(dir);
    int failures = 0;
    std::vector<double> dispatch_samples;
    std::vector<double> service_samples;
    std::vector<double> bare_samples;
    {
        varlune::SqlService service(dir);
        varlune::Dispatcher dispatcher;  // as many pool threads as the host's
        service.register_with(dispatcher);
        const std::string db = "sqlite:bench-select.db";
        if (auto loaded = service.load(db); !loaded)
            fail(loaded.error());
        if (auto r = service.execute(db, CREATE_TABLE, varlune::Json::array()); !r)
            fail(r.error());
        if (auto r = service.execute(db, FILL_TABLE, varlune::Json::array()); !r)
            fail(r.error());

        // The bare side opens the same file on its own connection.
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2((dir / "bench-select.db").c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            fail("open failed");
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, SELECT_ONE, -1, &stmt, nullptr) != SQLITE_OK)
            fail(sqlite3_errmsg(handle));

        dispatch_samples.reserve(static_cast<std::size_t>(selects));
        service_samples.reserve(static_cast<std::size_t>(selects));
        bare_samples.reserve(static_cast<std::size_t>(selects));
        std::size_t bytes = 0;  // read every column so that nothing is skipped
        int i = 0;
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < per_round; ++k) {
                const std::string message =
                    varlune::Json{{"command", "sql.select"},
                                  {"args", {{"db", db}, {"query", SELECT_ONE}, {"values", {key_for(i + k)}}}}}
                        .dump();
                const auto start = Clock::now();
                std::promise<std::string> answered;
                dispatcher.dispatch(message, [&answered](varlune::CallResult result) {
                    answered.set_value(result ? result->dump() : std::string());
                });
                const std::string answer = answered.get_future().get();
                dispatch_samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                failures += answer.starts_with("[{") ? 0 : 1;
            }
            for (int k = 0; k < per_round; ++k) {
                const long long id = key_for(i + k);
                const auto start = Clock::now();
                auto rows = service.select(db, SELECT_ONE, varlune::Json::array({id}));
                service_samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                failures += rows && rows->size() == 1 ? 0 : 1;
            }
            for (int k = 0; k < per_round; ++k) {
                const long long id = key_for(i + k);
                const auto start = Clock::now();
                sqlite3_bind_int64(stmt, 1, id);
                int found = 0;
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    ++found;
                    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                        bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
                    }
                }
                sqlite3_reset(stmt);
                bare_samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                failures += found == 1 ? 0 : 1;
            }
            i += per_round;
        }
        sqlite3_finalize(stmt);
        sqlite3_close_v2(handle);
        if (bytes == 0)
            failures += 1;
        dispatcher.stop();
        (void)service.close(db);
    }
    std::filesystem::remove_all(dir);

    const Summary dispatch = summarise(dispatch_samples);
    const Summary service = summarise(service_samples);
    const Summary bare = summarise(bare_samples);
    fmt::print("select one row by primary key from 1000 rows ({} selects each, {} failed)\n", service_samples.size(),
               failures);
    fmt::print("  Dispatcher, worker pool    median {:8.1f} us   p99 {:8.1f} us\n", dispatch.median_us,
               dispatch.p99_us);
    fmt::print("  SqlService::select (C++)   median {:8.1f} us   p99 {:8.1f} us\n", service.median_us, service.p99_us);
    fmt::print("  bare SQLite, prepared once median {:8.1f} us   p99 {:8.1f} us\n", bare.median_us, bare.p99_us);
    return failures == 0 ? 0 : 1;
}
