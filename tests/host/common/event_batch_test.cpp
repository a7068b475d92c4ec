// Events gathered for one evaluation in the page: each event reaches the
// page once, in the order it was added, and the main thread is asked to
// take a batch exactly when one has started to gather.
#include "common/event_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

using namespace varlune;
using Json = nlohmann::ordered_json;

// add() returns true only for the first event of a batch, which is the moment the main thread must
// be asked for a take. take_script() turns each gathered event into one guarded call to
// window.__varluneHostEmit, one line per event, and leaves the batch empty.
TEST(EventBatchTest, TakesEveryEventGatheredAsOneScriptInOrder) {
    EventBatch batch;
    // A take with nothing gathered gives an empty script, so an extra take does no harm.
    EXPECT_EQ(batch.take_script(), "");
    EXPECT_TRUE(batch.add("wsjtx-message", Json{{"type", "heartbeat"}}));
    // This returns false because the batch has already started. The quotes in the payload appear
    // once escaped, as JSON string escapes inside the payload literal.
    EXPECT_FALSE(batch.add("download-finished", Json{{"name", "qsos \"x\".adi"}}));
    // A null payload is written as the JSON literal null, and the event name passes through as a
    // JSON string.
    EXPECT_FALSE(batch.add("window://close-requested", Json(nullptr)));
    EXPECT_EQ(batch.take_script(),
              "window.__varluneHostEmit && window.__varluneHostEmit(\"wsjtx-message\", {\"type\":\"heartbeat\"});\n"
              "window.__varluneHostEmit && window.__varluneHostEmit(\"download-finished\", "
              "{\"name\":\"qsos \\\"x\\\".adi\"});\n"
              "window.__varluneHostEmit && window.__varluneHostEmit(\"window://close-requested\", null);\n");
    // The previous take emptied the batch, so a second take at once finds nothing.
    EXPECT_EQ(batch.take_script(), "");
    // Once taken, the next event starts a new batch.
    EXPECT_TRUE(batch.add("wsjtx-message", Json{{"type", "status"}}));
    EXPECT_EQ(batch.take_script(),
              "window.__varluneHostEmit && window.__varluneHostEmit(\"wsjtx-message\", {\"type\":\"status\"});\n");
}

TEST(EventBatchTest, EventsFromManyThreadsArriveOnceAndInEachThreadsOrder) {
    constexpr int THREADS = 4;
    constexpr int EACH = 500;
    EventBatch batch;
    std::atomic<int> takes_asked{0};
    std::atomic<int> adders_done{0};
    std::vector<std::string> scripts;
    int empty_takes = 0;
    std::thread main_thread([&] {
        // Stands for the main loop: one take per time an add asked for one.
        while (adders_done.load() < THREADS || takes_asked.load() > 0) {
            if (takes_asked.load() == 0) {
                std::this_thread::yield();
                continue;
            }
            // Decremented before the take, so each request is served by exactly one take.
            takes_asked.fetch_sub(1);
            std::string script = batch.take_script();
            // An empty take here means add() returned true twice for one batch.
            if (script.empty()) {
                ++empty_takes;
            }
            scripts.push_back(std::move(script));
        }
    });
    std::vector<std::thread> adders;
    for (int t = 0; t < THREADS; ++t) {
        adders.emplace_back([&, t] {
            for (int i = 0; i < EACH; ++i) {
                // Each true return is one request, so the number of takes matches the number of
                // batches started.
                if (batch.add("e" + std::to_string(t), Json(i))) {
                    takes_asked.fetch_add(1);
                }
            }
            adders_done.fetch_add(1);
        });
    }
    for (auto& a : adders) {
        a.join();
    }
    main_thread.join();

    EXPECT_EQ(empty_takes, 0) << "a take was asked for with nothing gathered";
    // Anything left here was added with a false return while no take was still pending.
    EXPECT_EQ(batch.take_script(), "") << "events left behind with no take asked for";
    std::vector<std::vector<int>> seen(THREADS);
    // A single digit captures the thread index, which is enough for THREADS = 4; the second group
    // is the event's integer payload.
    const std::regex call(R"re(__varluneHostEmit\("e(\d)", (\d+)\);)re");
    for (const auto& script : scripts) {
        for (std::sregex_iterator m(script.begin(), script.end(), call), end; m != end; ++m) {
            seen[std::stoi((*m)[1])].push_back(std::stoi((*m)[2]));
        }
    }
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(EACH)) << "thread " << t;
        for (int i = 0; i < EACH; ++i) {
            EXPECT_EQ(seen[t][i], i) << "thread " << t;
        }
    }
}
