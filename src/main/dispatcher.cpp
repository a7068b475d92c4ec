/*
 * Routes page calls by name. dispatch parses and validates the message, and call looks the name up
 * first among own commands, which share a single-thread queue, then among services, which go to
 * the worker pool. run_guarded runs the handler and delivers its result. Malformed or unknown
 * calls are refused at once on the caller's thread.
 */
#include "main/dispatcher.hpp"

#include "common/log.hpp"
#include "main/panic.hpp"

namespace varlune {

Dispatcher::Dispatcher(unsigned service_threads) : m_service_pool(service_threads) {}

void Dispatcher::add_command(std::string name, Handler handler) {
    m_commands.emplace(std::move(name), std::move(handler));
}

void Dispatcher::add_service(std::string name, Handler handler) {
    m_services.emplace(std::move(name), std::move(handler));
}

void Dispatcher::stop() {
    m_command_thread.stop();
    m_service_pool.stop();
}

void Dispatcher::dispatch(std::string_view message, Reply reply) {
    bool too_deep = false;
    Json parsed = parse_bounded(message, MAX_CALL_DEPTH, too_deep);
    // The depth flag is checked before the parse result, so a call that is too deep gets its own
    // refusal rather than the generic one.
    if (too_deep) {
        reply(std::unexpected(std::string("Llamada inválida al anfitrión: los argumentos están anidados demasiado.")));
        return;
    }
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
        reply(std::unexpected(std::string("Llamada inválida al anfitrión: falta el nombre del comando.")));
        return;
    }
    // A call without args, or with args set to null, runs with an empty object; arrays, strings
    // and numbers are refused.
    Json call_args = parsed.contains("args") ? parsed["args"] : Json::object();
    if (call_args.is_null()) {
        call_args = Json::object();
    }
    if (!call_args.is_object()) {
        reply(std::unexpected(std::string("Llamada inválida al anfitrión: los argumentos deben ser un objeto.")));
        return;
    }
    call(parsed["command"].get<std::string>(), std::move(call_args), std::move(reply));
}

void Dispatcher::call(const std::string& name, Json call_args, Reply reply) {
    if (auto it = m_commands.find(name); it != m_commands.end()) {
        // The queued task holds a pointer into the map, not a copy of the handler. This relies on
        // no registration happening after the first call, and on the queues being destroyed before
        // the maps.
        const Handler* handler = &it->second;
        m_command_thread.post([name, handler, call_args = std::move(call_args), reply = std::move(reply)] {
            run_guarded(name, *handler, call_args, reply);
        });
        return;
    }
    if (auto it = m_services.find(name); it != m_services.end()) {
        const Handler* handler = &it->second;
        m_service_pool.post([name, handler, call_args = std::move(call_args), reply = std::move(reply)] {
            run_guarded(name, *handler, call_args, reply);
        });
        return;
    }
    reply(std::unexpected(fmt::format("Comando desconocido o no permitido: {}", name)));
}

void Dispatcher::run_guarded(const std::string& name, const Handler& handler, const Json& call_args,
                             const Reply& reply) {
    CallResult result;
    try {
        result = handler(call_args);
    } catch (...) {
        // A fault in a body never crosses the bridge: log it as a panic, turn
        // it into a rejected call and keep the host running.
        log_current_exception();
        result = std::unexpected(fmt::format("Error interno del anfitrión al ejecutar {}.", name));
    }
    reply(std::move(result));
}

}  // namespace varlune
