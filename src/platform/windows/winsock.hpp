// Winsock for the platform layer: the headers in the order Windows needs them
// and one start-up per process. Internal to src/platform/windows/.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <expected>
#include <string>

namespace varlune::platform::windows {

// Starts Winsock 2.2 once (never cleaned up: sockets may live until the
// process ends). Error: the system's text.
std::expected<void, std::string> ensure_winsock();

}  // namespace varlune::platform::windows
