// The scripts injected at document start into the app's top frame only.
// The page's host object (window.varluneHost) and the link-click
// interception live in the page's world; the message handler that reaches
// the host is registered in a script world of its own (BRIDGE_WORLD), which
// only the relay script of the top frame uses. A script of any other frame
// cannot see the handler at all. Page and relay talk through DOM events
// whose details are JSON texts (texts cross script worlds unchanged).
#pragma once

#include <string>

namespace varlune::shell {

inline constexpr const char* BRIDGE_WORLD = "varlune-bridge";

// The page world's script. `os_json` is the JSON object of OS facts offered
// to the page at once.
std::string bridge_script(const std::string& os_json);
// The bridge world's relay script.
std::string bridge_relay_script();

}  // namespace varlune::shell
