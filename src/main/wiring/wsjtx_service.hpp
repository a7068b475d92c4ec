// The WSJT-X/JTDX listener's bridge operations and its event to the page.
// They extend the host's fixed list of operations for digital-mode logging:
// wsjtx.start, wsjtx.stop and the event "wsjtx-message".
#pragma once

#include "common/event_sink.hpp"
#include "wsjtx/listener.hpp"

#include <string_view>

namespace varlune {

class Dispatcher;

// The event that carries each decoded message to the page (payload: see
// wsjtx/message_json.hpp).
inline constexpr std::string_view WSJTX_EVENT = "wsjtx-message";

// The listener's sink: each message becomes one WSJTX_EVENT. Called on the
// listener's thread; the shell posts the event to the main thread.
wsjtx::Listener::Sink wsjtx_event_sink(EventSink& events);

// wsjtx.start {address, port} → {address, port, multicast}: (re)starts the
// listener on that address and port. wsjtx.stop → null. Both run on the
// worker pool, never on the command thread.
void register_wsjtx_service(Dispatcher& dispatcher, wsjtx::Listener& listener);

}  // namespace varlune
