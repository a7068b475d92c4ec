// The WSJT-X/JTDX listener's bridge operations and its event to the page.
// They extend the host's fixed list of operations for digital-mode logging:
// wsjtx.start, wsjtx.stop and the event "wsjtx-message" (common/host_events.hpp).
#pragma once

#include "common/event_sink.hpp"
#include "wsjtx/listener.hpp"

namespace varlune {

class Dispatcher;

// The listener's sink: each message becomes one events::WSJTX_MESSAGE. Called
// on the listener's thread; the shell posts the event to the main thread.
wsjtx::Listener::Sink wsjtx_event_sink(EventSink& sink);

// wsjtx.start {address, port} → {address, port, multicast}: (re)starts the
// listener on that address and port. wsjtx.stop → null. Both run on the
// worker pool, never on the command thread.
void register_wsjtx_service(Dispatcher& dispatcher, wsjtx::Listener& listener);

}  // namespace varlune
