// The bridge's one dispatcher: takes a page call {command, args}, refuses
// anything unknown or malformed at once, runs own commands one at a time on
// the command thread and host services on the worker pool, and answers every
// call exactly once through its reply.
#pragma once

#include "common/json.hpp"
#include "main/work_queue.hpp"

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace varlune {

// How deeply a page call may nest, {"command", "args"} included. The page's
// calls need a few levels (a statement's values inside its arguments); a
// deeper one is refused before anything copies it.
inline constexpr int MAX_CALL_DEPTH = 32;

using CallResult = std::expected<Json, std::string>;
using Reply = std::function<void(CallResult)>;
using Handler = std::function<CallResult(const Json& args)>;

// Turns a body's value-or-error into the bridge's result (no value → null).
template <typename T>
CallResult to_call_result(std::expected<T, std::string> r) {
    if (!r) {
        return std::unexpected(std::move(r.error()));
    }
    if constexpr (std::is_void_v<T>) {
        return Json(nullptr);
    } else {
        return Json(std::move(*r));
    }
}

class Dispatcher {
public:
    Dispatcher(unsigned service_threads = 3);

    // Registration happens at start-up, before the first call.
    void add_command(std::string name, Handler handler);
    void add_service(std::string name, Handler handler);

    // Any thread. `reply` is called once, from the thread that ran the call
    // (or the caller's own thread for an immediate refusal).
    void dispatch(std::string_view message, Reply reply);
    void call(const std::string& name, Json args, Reply reply);
    // At exit, before the objects the handlers use are destroyed: waits for
    // the calls under way and drops the rest.
    void stop();

private:
    static void run_guarded(const std::string& name, const Handler& handler, const Json& args, const Reply& reply);

    std::map<std::string, Handler, std::less<>> m_commands;
    std::map<std::string, Handler, std::less<>> m_services;
    // Destroyed before the tables above (declared after them).
    WorkQueue m_command_thread{1};
    WorkQueue m_service_pool;
};

}  // namespace varlune
