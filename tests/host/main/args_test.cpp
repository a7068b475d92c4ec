// Argument checks made before a body runs, and the dispatcher's answers.
#include "main/args.hpp"
#include "common/log.hpp"
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace varlune;

// Each refusal names the key and the command, then says either that the key is missing or which
// JSON type it had instead. An array in place of the argument object is reported as a missing key,
// not as a type error.
TEST(ArgsTest, RefusalTexts) {
    struct Row {
        Json args;
        std::string expected;
    };
    const Row rows[] = {
        {Json::object(), "invalid args `baud` for command `connect`: command connect missing required key baud"},
        {Json{{"baud", 9600}},
         "invalid args `baud` for command `connect`: invalid type: integer `9600`, expected a string"},
        {Json{{"baud", nullptr}}, "invalid args `baud` for command `connect`: invalid type: null, expected a string"},
        {Json{{"baud", true}},
         "invalid args `baud` for command `connect`: invalid type: boolean `true`, expected a string"},
        {Json{{"baud", Json::array()}},
         "invalid args `baud` for command `connect`: invalid type: sequence, expected a string"},
        {Json::array(), "invalid args `baud` for command `connect`: command connect missing required key baud"},
    };
    for (const auto& row : rows) {
        auto got = args::required_string(row.args, "connect", "baud");
        ASSERT_FALSE(got.has_value()) << row.args.dump();
        EXPECT_EQ(got.error(), row.expected);
    }
    // A string that spells a number is returned as the same string. No conversion is made.
    EXPECT_EQ(args::required_string(Json{{"baud", "9600"}}, "connect", "baud").value(), "9600");
}

// Numbers from JavaScript may arrive as doubles. A double is accepted only when it is whole and
// fits a signed 64-bit integer: 2^63 is one past INT64_MAX and is refused, while -2^63 is exactly
// INT64_MIN and is accepted.
TEST(ArgsTest, IntegersAcceptWholeFloatsFromJavaScript) {
    EXPECT_EQ(args::required_integer(Json{{"level", 4}}, "log.log", "level").value(), 4);
    EXPECT_EQ(args::required_integer(Json{{"level", 4.0}}, "log.log", "level").value(), 4);
    EXPECT_FALSE(args::required_integer(Json{{"level", 4.5}}, "log.log", "level").has_value());
    for (const double outside : {1e300, -1e300, 0x1p63}) {
        EXPECT_FALSE(args::required_integer(Json{{"level", outside}}, "log.log", "level").has_value()) << outside;
    }
    EXPECT_EQ(args::required_integer(Json{{"level", -0x1p63}}, "log.log", "level").value(), INT64_MIN);
    EXPECT_FALSE(args::required_integer(Json{{"level", "4"}}, "log.log", "level").has_value());
    // An absent optional key is a success that holds an empty optional, so value() does not fail
    // here.
    EXPECT_FALSE(args::optional_integer(Json::object(), "log.log", "line").value().has_value());
}

namespace {

// Turns the callback-based dispatch into a blocking call. The callback may run on another thread
// and fulfils the promise, and fut.get() waits for it. Capturing done by reference holds because
// this function cannot return before the callback has fired.
CallResult call_sync(Dispatcher& d, std::string_view message) {
    std::promise<CallResult> done;
    auto fut = done.get_future();
    d.dispatch(message, [&done](CallResult r) { done.set_value(std::move(r)); });
    return fut.get();
}

// Joins target and message with '|'. The mutex lets writes from other threads be recorded.
class CapturingSink : public log::Sink {
public:
    void write(log::Level, std::string_view target, std::string_view message) override {
        std::lock_guard lock(m);
        lines.push_back(std::string(target) + "|" + std::string(message));
    }
    std::mutex m;
    std::vector<std::string> lines;
};

}  // namespace

// The refused messages cover text that is not JSON, an array, a missing command, a command that is
// not a string, an unknown command, args given as an array, and a name in the wrong case. The
// counter stays zero, so each was refused before any body ran.
TEST(DispatcherTest, UnknownAndMalformedCallsAreRefusedAtOnce) {
    Dispatcher d;
    std::atomic<int> ran{0};
    d.add_command("connect", [&](const Json&) -> CallResult {
        ++ran;
        return Json(nullptr);
    });
    for (const char* message : {"not json", "[]", "{}", R"({"command": 5})", R"({"command": "nope", "args": {}})",
                                R"({"command": "connect", "args": [1]})", R"({"command": "CONNECT"})"}) {
        auto r = call_sync(d, message);
        EXPECT_FALSE(r.has_value()) << message;
    }
    EXPECT_EQ(ran.load(), 0);
    // An empty args object and absent args are both accepted.
    EXPECT_TRUE(call_sync(d, R"({"command": "connect", "args": {}})").has_value());
    EXPECT_TRUE(call_sync(d, R"({"command": "connect"})").has_value());
}

TEST(DispatcherTest, CallsNestedTooDeeplyAreRefusedWithoutRunning) {
    Dispatcher d;
    std::atomic<int> ran{0};
    d.add_command("connect", [&](const Json&) -> CallResult {
        ++ran;
        return Json(nullptr);
    });
    // Copying a value this deep recursed once per level and overflowed the
    // stack of the thread that took the call.
    const std::size_t levels = 200'000;
    // levels opening brackets followed by as many closing ones form valid JSON nested 200,000 deep
    // inside args.
    const std::string deep =
        R"({"command": "connect", "args": {"x": )" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    auto r = call_sync(d, deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("anidados"), std::string::npos) << r.error();
    EXPECT_EQ(ran.load(), 0);
    // A call of ordinary depth still goes through.
    EXPECT_TRUE(call_sync(d, R"({"command": "connect", "args": {"values": [[1, [2]], {"a": [3]}]}})").has_value());
    // ran reaches 1 only through the ordinary call, so the deep call never reached the body.
    EXPECT_EQ(ran.load(), 1);
}

// running counts bodies in progress, and overlap rises whenever a body starts while another is
// still running. Ten calls are queued without waiting, and each body sleeps so that concurrent
// runs would have time to overlap.
TEST(DispatcherTest, OwnCommandsRunOneAtATimeInArrivalOrder) {
    Dispatcher d;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0}, overlap{0};
    d.add_command("slow", [&](const Json& a) -> CallResult {
        if (++running > 1) {
            ++overlap;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard lock(m);
            order.push_back(a["n"].get<int>());
        }
        --running;
        return Json(nullptr);
    });
    std::vector<std::future<CallResult>> results;
    std::vector<std::shared_ptr<std::promise<CallResult>>> promises;
    for (int i = 0; i < 10; ++i) {
        // Each promise is owned through a shared_ptr captured by its callback, so it stays alive
        // after the loop iteration that created it until the callback fires.
        auto p = std::make_shared<std::promise<CallResult>>();
        results.push_back(p->get_future());
        d.call("slow", Json{{"n", i}}, [p](CallResult r) { p->set_value(std::move(r)); });
    }
    // Waiting on every future ensures all bodies have finished before overlap and order are read.
    for (auto& f : results) {
        f.get();
    }
    EXPECT_EQ(overlap.load(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The throw must leave exactly one log line. It starts with the panic prefix and a location, and
// ends with a line break followed by the exception message.
TEST(DispatcherTest, AFaultInABodyIsLoggedAsAPanicAndTheCallRejected) {
    auto sink = std::make_shared<CapturingSink>();
    log::install_sink(sink);
    Dispatcher d;
    d.add_command("boom", [](const Json&) -> CallResult { throw std::runtime_error("se rompió"); });
    d.add_command("ok", [](const Json&) -> CallResult { return Json("vivo"); });
    auto r = call_sync(d, R"({"command": "boom"})");
    EXPECT_FALSE(r.has_value());
    // The host keeps running: the next call is answered.
    EXPECT_EQ(call_sync(d, R"({"command": "ok"})").value(), Json("vivo"));
    // The sink is removed before lines is read, so no further write can touch the vector while it
    // is inspected.
    log::install_sink(nullptr);
    ASSERT_EQ(sink->lines.size(), 1u);
    EXPECT_TRUE(sink->lines[0].starts_with("varlune_desktop|PANIC: panicked at ")) << sink->lines[0];
    EXPECT_TRUE(sink->lines[0].ends_with(":\nse rompió")) << sink->lines[0];
}
