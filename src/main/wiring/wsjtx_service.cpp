/*
 * Connects the WSJT-X listener to the page in two directions: wsjtx_event_sink turns each received
 * message into one host event, and register_wsjtx_service adds the start and stop operations that
 * drive that same listener.
 */
#include "main/wiring/wsjtx_service.hpp"
#include "common/try.hpp"

#include "common/host_events.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "wsjtx/message_json.hpp"

namespace varlune {

wsjtx::Listener::Sink wsjtx_event_sink(EventSink& sink) {
    return [&sink](const wsjtx::Message& message) {
        sink.emit(std::string(events::WSJTX_MESSAGE), wsjtx::message_to_json(message));
    };
}

void register_wsjtx_service(Dispatcher& dispatcher, wsjtx::Listener& listener) {
    dispatcher.add_service("wsjtx.start", [&listener](const Json& a) -> CallResult {
        const auto address = TRY(args::required_string(a, "wsjtx.start", "address"));
        const auto port = TRY(args::required_integer(a, "wsjtx.start", "port"));
        // The port arrives as a general integer, so it is range-checked before the narrowing cast
        // below; 70000 is refused here instead of wrapping to 4464.
        if (port < 1 || port > 65535) {
            return std::unexpected(std::string("El puerto UDP debe ser un número entre 1 y 65535."));
        }
        const auto info = TRY(listener.start({address, static_cast<std::uint16_t>(port)}));
        // The reply reports the address and port the listener returned, and whether it is
        // multicast.
        return Json{{"address", info.address}, {"port", info.port}, {"multicast", info.multicast}};
    });
    dispatcher.add_service("wsjtx.stop", [&listener](const Json&) -> CallResult {
        listener.stop();
        return Json(nullptr);
    });
}

}  // namespace varlune
